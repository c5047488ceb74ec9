// A trace of what the threads of one run did and when, written at the end in the Trace Event
// Format (the JSON that the common trace viewers open): instants, spans and counters, one
// track per thread, times in microseconds from the start of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talo {

class TraceLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TraceLog(Clock::time_point start) : start_(start) {}
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Names the calling thread's track.
  void name_thread(std::string_view name);

  // Something that happened at `at` on the calling thread's track, with optional arguments: a
  // JSON object's members, already written (`"seq": 4, "moteur": "A"`).
  void instant(std::string_view name, std::string_view category, Clock::time_point at, std::string args = {});
  // Something that lasted from `begin` to `end`, on the calling thread's track.
  void span(std::string_view name, std::string_view category, Clock::time_point begin, Clock::time_point end,
            std::string args = {});

  // The whole trace as one JSON document, events in the order they were recorded.
  std::string to_json() const;

 private:
  struct Event {
    std::string name;
    std::string category;
    char phase;  // 'i' instant, 'X' span, 'M' track name
    std::int64_t ts_ns;
    std::int64_t dur_ns;
    std::uint32_t track;
    std::string args;
  };

  std::uint32_t track_of_caller();  // under mu_
  void record(Event e);
  std::int64_t since_start(Clock::time_point t) const;

  const Clock::time_point start_;
  mutable std::mutex mu_;
  // A deque: a long session's events are never moved to make room, which would hold the lock
  // that the frame chain's threads take for every event.
  std::deque<Event> events_;
  std::vector<std::thread::id> tracks_;
};

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace talo
