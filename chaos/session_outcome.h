// How one chaos session ended, and the judgement on it: either the scenario completed with
// both actions carried out once and the three expected acknowledgements, or the host failed
// with one of its documented errors in time, or the driver ended the host by a signal and the
// host ended by that signal; anything else is an anomaly, and so is any process of the package
// still running 100 ms after the host's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chaos/chaos_plan.h"

namespace talo::chaos {

// A session has 20 s to complete or fail; the host may take a little longer to stop its engines.
inline constexpr std::chrono::milliseconds kSessionLimit{20000};
inline constexpr std::chrono::milliseconds kStopMargin{2000};

struct EngineTrace {
  bool fired = false;  // the engine's fault fired
  std::string leak;    // descriptors the engine was started with beyond 0, 1 and 2
  std::string err;     // what the real engine wrote on its standard error
};

struct SessionRun {
  std::uint64_t seed = 0;
  RunPlan plan;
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
};

Verdict judge(const SessionRun& run);

// Whether `message` is one of the errors that end a session (text with {} placeholders).
bool documented_session_error(const std::string& message);

}  // namespace talo::chaos
