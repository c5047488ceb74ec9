/*
 * Collects timed events in memory from several threads and writes them out as trace-event JSON. An
 * event belongs to a track, an index into tracks_, found by the calling thread's id or by name.
 * Instants and spans go straight into events_, while a state stays open in its track until the
 * next state or end_state closes it. The recording calls take mu_; add_track, track_of_caller,
 * record and end_state_locked rely on it being held. Times are kept in nanoseconds from start_ and
 * cut to microseconds to space states and to write the JSON.
 */
#include "base/trace_log.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/utf8.h"

namespace talo {

namespace {

void append_escaped(std::string& out, std::string_view valid) {
  for (char c : valid) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20;
    // unsigned, they are copied as they are.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
}

// Whole microseconds from the start, rounded down, never before the start: a span's end is
// rounded as its begin is, so that spans that share a boundary in nanoseconds share it here.
std::int64_t micros(std::int64_t ns) { return std::max<std::int64_t>(ns, 0) / 1000; }

}  // namespace

// Each round copies the valid start of the text, then writes one escape for the bad bytes after it
// and drops both, until a round finds none.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::optional<Utf8Error> bad = validate_utf8(bytes);
    const std::size_t valid = bad ? bad->valid_up_to : text.size();
    append_escaped(out, text.substr(0, valid));
    if (!bad) break;
    out += "\\ufffd";
    // An incomplete sequence at the end is one subpart, up to the end.
    text.remove_prefix(valid + bad->error_len.value_or(text.size() - valid));
  }
  return out + "\"";
}

TraceLog::Track TraceLog::add_track(std::optional<std::thread::id> thread, std::string_view name) {
  tracks_.push_back(TrackInfo{thread, std::string(name), std::nullopt, std::nullopt});
  return static_cast<Track>(tracks_.size() - 1);
}

TraceLog::Track TraceLog::track_of_caller() {
  const auto me = std::this_thread::get_id();
  // The newest track of this id: an ended thread's id may have been given again.
  const auto found = std::find_if(tracks_.rbegin(), tracks_.rend(), [&](const TrackInfo& t) { return t.thread == me; });
  // Turns the reverse iterator back into an index: with 3 tracks and the newest matching, rend() -
  // found is 3 and the result 2.
  if (found != tracks_.rend()) return static_cast<Track>(tracks_.rend() - found - 1);
  return add_track(me, {});
}

std::int64_t TraceLog::since_start(Clock::time_point t) const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
}

void TraceLog::record(Event e) { events_.push_back(std::move(e)); }

void TraceLog::name_process(std::string_view name) {
  std::lock_guard lock(mu_);
  process_name_ = name;
}

// Adds a new track on every call, even for a thread that has one; later events of the thread then
// go to the newest.
TraceLog::Track TraceLog::name_thread(std::string_view name) {
  std::lock_guard lock(mu_);
  return add_track(std::this_thread::get_id(), name);
}

TraceLog::Track TraceLog::thread_track() {
  std::lock_guard lock(mu_);
  return track_of_caller();
}

TraceLog::Track TraceLog::track(std::string_view name) {
  std::lock_guard lock(mu_);
  // Tracks that belong to a thread are passed over, so a thread of the same name does not share
  // its track.
  const auto found =
      std::find_if(tracks_.begin(), tracks_.end(), [&](const TrackInfo& t) { return !t.thread && t.name == name; });
  if (found != tracks_.end()) return static_cast<Track>(found - tracks_.begin());
  return add_track(std::nullopt, name);
}

void TraceLog::instant(std::string_view name, std::string_view category, Clock::time_point at, std::string args) {
  const std::int64_t ts = since_start(at);
  std::lock_guard lock(mu_);
  record(Event{std::string(name), std::string(category), 'i', ts, ts, track_of_caller(), std::move(args)});
}

void TraceLog::instant_on(Track track, std::string_view name, std::string_view category, Clock::time_point at,
                          std::string args) {
  const std::int64_t ts = since_start(at);
  std::lock_guard lock(mu_);
  record(Event{std::string(name), std::string(category), 'i', ts, ts, track, std::move(args)});
}

void TraceLog::span(std::string_view name, std::string_view category, Clock::time_point begin, Clock::time_point end,
                    std::string args) {
  std::lock_guard lock(mu_);
  record(Event{std::string(name), std::string(category), 'X', since_start(begin), since_start(end), track_of_caller(),
               std::move(args)});
}

void TraceLog::span_on(Track track, std::string_view name, std::string_view category, Clock::time_point begin,
                       Clock::time_point end, std::string args) {
  std::lock_guard lock(mu_);
  record(Event{std::string(name), std::string(category), 'X', since_start(begin), since_start(end), track,
               std::move(args)});
}

void TraceLog::end_state_locked(TrackInfo& info, std::int64_t at_ns) {
  if (!info.state) return;
  info.state->end_ns = at_ns;
  // A state enters events_ when it ends, not when it begins, so events_ is not in order of begin
  // and to_json has to sort.
  record(std::move(*info.state));
  info.state.reset();
}

void TraceLog::state(Track track, std::string_view name, std::string_view category, Clock::time_point at,
                     std::string args) {
  std::int64_t ts = since_start(at);
  std::lock_guard lock(mu_);
  TrackInfo& info = tracks_.at(track);
  // Gives each state of a track its own microsecond: if the last began in 5 and this one comes at
  // 5400 ns, it is moved to 6000 ns. Otherwise the earlier state would get a duration of 0.
  if (info.last_state_us && micros(ts) <= *info.last_state_us) ts = (*info.last_state_us + 1) * 1000;
  info.last_state_us = micros(ts);
  // Must come before info.state is overwritten, which would lose the open state; sharing ts leaves
  // no gap between the two.
  end_state_locked(info, ts);
  info.state = Event{std::string(name), std::string(category), 'X', ts, ts, track, std::move(args)};
}

void TraceLog::end_state(Track track, Clock::time_point at) {
  const std::int64_t ts = since_start(at);
  std::lock_guard lock(mu_);
  end_state_locked(tracks_.at(track), ts);
}

namespace {

void append_metadata(std::string& out, const char* what, std::uint32_t tid, const std::string& name) {
  out += "{\"name\": \"";
  out += what;
  out += "\", \"ph\": \"M\", \"pid\": 1, \"tid\": " + std::to_string(tid) + ", \"args\": {\"name\": " +
         json_string(name) + "}},\n";
}

}  // namespace

std::string TraceLog::to_json(Clock::time_point end) const {
  const std::int64_t end_ns = since_start(end);
  std::lock_guard lock(mu_);
  std::vector<const Event*> order;
  order.reserve(events_.size() + tracks_.size());
  for (const Event& e : events_) order.push_back(&e);
  // A deque, as push_back leaves the pointers kept in order valid; a vector could move its
  // elements when it grows.
  std::deque<Event> closed;  // the states still open, ended at `end`
  for (const TrackInfo& t : tracks_) {
    if (!t.state) continue;
    // Copied, not moved: the state stays open, and a later call can write it again with a later
    // end.
    closed.push_back(*t.state);
    closed.back().end_ns = std::max(end_ns, t.state->ts_ns);
    order.push_back(&closed.back());
  }
  // By begin; of two spans that begin together the longer first, which holds the other; an
  // instant after the spans that begin with it. Otherwise in the order recorded.
  std::stable_sort(order.begin(), order.end(), [](const Event* a, const Event* b) {
    const std::int64_t a_ts = micros(a->ts_ns), b_ts = micros(b->ts_ns);
    if (a_ts != b_ts) return a_ts < b_ts;
    return micros(a->end_ns) - a_ts > micros(b->end_ns) - b_ts;
  });

  std::string out = "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n";
  out.reserve(out.size() + 160 * (order.size() + tracks_.size()));
  if (!process_name_.empty()) append_metadata(out, "process_name", 0, process_name_);
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    // A thread that never named itself is named by its track's number.
    const std::string& name = tracks_[i].name.empty() ? "fil " + std::to_string(i + 1) : tracks_[i].name;
    // The output numbers tracks from 1; tid 0 goes with the process name.
    append_metadata(out, "thread_name", static_cast<std::uint32_t>(i + 1), name);
  }
  for (const Event* e : order) {
    const std::int64_t ts = micros(e->ts_ns);
    out += "{\"name\": " + json_string(e->name) + ", \"ph\": \"" + e->phase + "\", \"pid\": 1, \"tid\": ";
    out += std::to_string(e->track + 1);
    out += ", \"cat\": " + json_string(e->category) + ", \"ts\": " + std::to_string(ts);
    if (e->phase == 'X') {
      // Subtracts the rounded times rather than rounding the difference: 1999 to 3001 ns gives ts
      // 1 and dur 2, so a span beginning at 3001 ns starts right where this one ends.
      out += ", \"dur\": " + std::to_string(std::max<std::int64_t>(micros(e->end_ns) - ts, 0));
    } else {
      out += ", \"s\": \"t\"";
    }
    // args goes in unescaped, so it must already be JSON members, such as "n": 3.
    if (!e->args.empty()) out += ", \"args\": {" + e->args + "}";
    out += "},\n";
  }
  // The format allows no comma after the last element: the last one's is taken back.
  if (out.ends_with(",\n")) out.erase(out.size() - 2, 1);
  out += "]}\n";
  return out;
}

}  // namespace talo
