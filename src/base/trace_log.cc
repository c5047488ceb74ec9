#include "base/trace_log.h"

#include <algorithm>
#include <cstdio>

namespace talo {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
  return out + "\"";
}

std::uint32_t TraceLog::track_of_caller() {
  const auto me = std::this_thread::get_id();
  const auto found = std::find(tracks_.begin(), tracks_.end(), me);
  if (found != tracks_.end()) return static_cast<std::uint32_t>(found - tracks_.begin());
  tracks_.push_back(me);
  return static_cast<std::uint32_t>(tracks_.size() - 1);
}

std::int64_t TraceLog::since_start(Clock::time_point t) const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
}

void TraceLog::record(Event e) {
  std::lock_guard lock(mu_);
  e.track = track_of_caller();
  events_.push_back(std::move(e));
}

void TraceLog::name_thread(std::string_view name) {
  record(Event{"thread_name", "", 'M', 0, 0, 0, "\"name\": " + json_string(name)});
}

void TraceLog::instant(std::string_view name, std::string_view category, Clock::time_point at, std::string args) {
  record(Event{std::string(name), std::string(category), 'i', since_start(at), 0, 0, std::move(args)});
}

void TraceLog::span(std::string_view name, std::string_view category, Clock::time_point begin, Clock::time_point end,
                    std::string args) {
  record(Event{std::string(name), std::string(category), 'X', since_start(begin), since_start(end) - since_start(begin),
               0, std::move(args)});
}

namespace {

// Microseconds with three decimals, as the format's "ts" and "dur" want them.
void append_micros(std::string& out, std::int64_t ns) {
  if (ns < 0) ns = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ns / 1000), static_cast<long long>(ns % 1000));
  out += buf;
}

}  // namespace

std::string TraceLog::to_json() const {
  std::lock_guard lock(mu_);
  std::string out = "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n";
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event& e = events_[i];
    out += "{\"name\": " + json_string(e.name) + ", \"ph\": \"" + e.phase + "\", \"pid\": 1, \"tid\": ";
    out += std::to_string(e.track + 1);
    if (e.phase != 'M') {
      out += ", \"cat\": " + json_string(e.category) + ", \"ts\": ";
      append_micros(out, e.ts_ns);
      if (e.phase == 'X') {
        out += ", \"dur\": ";
        append_micros(out, e.dur_ns);
      } else {
        out += ", \"s\": \"t\"";
      }
    }
    if (!e.args.empty()) out += ", \"args\": {" + e.args + "}";
    out += i + 1 < events_.size() ? "},\n" : "}\n";
  }
  out += "]}\n";
  return out;
}

}  // namespace talo
