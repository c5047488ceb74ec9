// A trace of what the threads and engines of one run did and when, written in the Trace Event
// Format (the JSON that the common trace viewers open): instants and spans on tracks, each
// track a thread or a thing of its own (an engine's life, the handovers), named by metadata
// events, times in whole microseconds from the start of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talo {

class TraceLog {
 public:
  using Clock = std::chrono::steady_clock;
  // One track of the trace: its "tid".
  using Track = std::uint32_t;

  explicit TraceLog(Clock::time_point start) : start_(start) {}
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Names the process whose tracks these are.
  void name_process(std::string_view name);
  // Gives the calling thread a new track of that name and returns it: a thread that names
  // itself never writes on the track of an ended thread that had its id.
  Track name_thread(std::string_view name);
  // The calling thread's track.
  Track thread_track();
  // The track named `name` that belongs to no thread, made the first time it is asked for.
  Track track(std::string_view name);

  // Something that happened at `at`, on the calling thread's track or on `track`, with
  // optional arguments: a JSON object's members, already written (`"seq": 4, "moteur": "A"`).
  void instant(std::string_view name, std::string_view category, Clock::time_point at, std::string args = {});
  void instant_on(Track track, std::string_view name, std::string_view category, Clock::time_point at,
                  std::string args = {});
  // Something that lasted from `begin` to `end`.
  void span(std::string_view name, std::string_view category, Clock::time_point begin, Clock::time_point end,
            std::string args = {});
  void span_on(Track track, std::string_view name, std::string_view category, Clock::time_point begin,
               Clock::time_point end, std::string args = {});
  // What `track` does from `at` on, until the next state or end_state: the state before ends
  // at `at`, so that the two share their boundary. A state still open when the trace is
  // written ends there. A state that begins within the microsecond where the track's last one
  // began begins at the next microsecond instead: in whole microseconds a state of no width
  // at the begin of the next would be read as inside it, and every reader takes it so.
  void state(Track track, std::string_view name, std::string_view category, Clock::time_point at,
             std::string args = {});
  void end_state(Track track, Clock::time_point at);

  // The whole trace as one JSON document: the metadata first, then the events by time, a span
  // before the spans and instants it holds; states still open end at `end`.
  std::string to_json(Clock::time_point end) const;

 private:
  struct Event {
    std::string name;
    std::string category;
    char phase;  // 'i' instant, 'X' span, 'M' metadata
    std::int64_t ts_ns;
    std::int64_t end_ns;
    Track track;
    std::string args;
  };
  struct TrackInfo {
    std::optional<std::thread::id> thread;  // none for a track of its own
    std::string name;
    std::optional<Event> state;             // the open state's span, its end not yet known
    std::optional<std::int64_t> last_state_us;  // where the last state began, in whole µs
  };

  Track track_of_caller();  // under mu_
  Track add_track(std::optional<std::thread::id> thread, std::string_view name);  // under mu_
  void record(Event e);     // under mu_
  void end_state_locked(TrackInfo& info, std::int64_t at_ns);
  std::int64_t since_start(Clock::time_point t) const;

  const Clock::time_point start_;
  mutable std::mutex mu_;
  // A deque: a long session's events are never moved to make room, which would hold the lock
  // that the frame chain's threads take for every event.
  std::deque<Event> events_;
  std::vector<TrackInfo> tracks_;
  std::string process_name_;
};

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, one for each
// maximal invalid subsequence (Unicode's "maximal subpart" rule), so that the document is valid
// whatever the text.
std::string json_string(std::string_view text);

}  // namespace talo
