// How one chaos session ended, and the judgement on it: either the scenario completed with
// every action carried out once and the acknowledgements the authority journaled (for N
// handovers, their count line consistent with N and with the engine left active), or the host
// failed with one of its documented errors in time, or the driver ended the host by a signal
// and the host ended by that signal; anything else is an anomaly, and so is any process of the
// package still running 100 ms after the host's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chaos/chaos_plan.h"

namespace talo::chaos {

// A session has 20 s per handover to complete or fail (the scenario's limit); the host may take
// a little longer to stop its engines. The driver counts a hang 10 s past the limit.
inline constexpr std::chrono::milliseconds kSessionLimit{20000};
inline constexpr std::chrono::milliseconds kStopMargin{2000};
inline constexpr std::chrono::milliseconds kHangMargin{10000};
std::chrono::milliseconds session_limit(std::uint32_t handovers);
std::chrono::milliseconds hang_limit(std::uint32_t handovers);

struct EngineTrace {
  bool fired = false;      // a fault of the build's launches fired
  std::string fired_text;  // which: a line "launch N: fault" each
  unsigned launches = 0;   // processes of the build started, as they counted themselves
  std::string leak;        // descriptors a launch was started with beyond 0, 1 and 2
  std::string err;         // what the real engines wrote on their standard error
};

struct SessionRun {
  std::uint64_t seed = 0;
  SessionPlan plan;
  bool hung = false;               // still running at the hang limit, then killed
  std::optional<int> exit_code;    // the host's exit status
  std::optional<int> signal;       // or the signal that ended it
  std::chrono::steady_clock::duration elapsed{};
  std::string out;
  std::string err;
  EngineTrace a;
  EngineTrace b;
  int sent_signal = 0;            // the signal the driver ended the host by, if it did
  std::string sent_signal_name;   // its name
  std::chrono::steady_clock::duration sent_at{};  // when, after the host's start
  std::string running_at_signal;  // the engines running then: "A", "A+B", "B"
  bool no_window = false;         // a window session whose window never appeared
  std::vector<std::string> left;  // the package's processes running 100 ms after the host's end
};

struct Verdict {
  bool completed = false;
  std::string outcome;  // "completed on B", or the host's error and its first cause
  std::string anomaly;  // empty when the session ended as it may
  // A completed session of several handovers: its count of them.
  std::uint32_t handovers_started = 0;
  std::uint32_t handovers_completed = 0;
};

Verdict judge(const SessionRun& run);

// Whether `message` is one of the errors that end a session (text with {} placeholders).
bool documented_session_error(const std::string& message);

}  // namespace talo::chaos
