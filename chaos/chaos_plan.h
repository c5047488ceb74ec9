// What a fault-injecting engine does in one chaos session: the fault, the message that
// triggers it, and its size. The driver draws the plans from the run's seed and writes them
// beside the engine: "chaos.plan.N" for the build's Nth launch in the session, "chaos.plan" for
// any launch without one. Each launch takes the next number as it starts (see chaos_engine.cc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talo::chaos {

enum class Fault : std::uint8_t {
  None,
  Kill,       // the real engine is killed by SIGKILL instead of relaying the message
  Stall,      // relaying in that direction stops for `amount` ms, then goes on
  Truncate,   // only the first `amount` bytes of the message go through; variant 0: that
              // direction is then closed, 1: it hangs
  Corrupt,    // the byte at offset `amount` of the message (prefix included) is XORed with
              // `variant`
  Duplicate,  // the message goes through twice
  Greet,      // the greeting is wrong (GreetVariant), instead of the real engine's
  Slow,       // the real engine is started `amount` ms late
};

enum class Direction : std::uint8_t { FromEngine, ToEngine };

enum class GreetVariant : std::uint8_t { OtherLetter, Protocol, Schema, Drop, Twice, Late, NotHello };
inline constexpr std::uint32_t kGreetVariants = 7;

// Stalls and hangs "for ever" last this long, so that nothing outlives a run by much.
inline constexpr std::uint32_t kForeverMs = 60000;
// A late greeting comes after the host's 5-second limit.
inline constexpr std::uint32_t kLateGreetingMs = 5500;

struct EnginePlan {
  std::string engine;  // path of the real engine that is started and relayed
  Fault fault = Fault::None;
  Direction direction = Direction::FromEngine;
  std::uint8_t tag = 0;          // wire tag of the message that triggers the fault
  std::uint32_t occurrence = 1;  // which message of that tag in that direction (1: the first)
  std::uint32_t amount = 0;
  std::uint32_t variant = 0;
};

// The plans of engines A and B for one session.
struct RunPlan {
  EnginePlan a;
  EnginePlan b;
};

// Draws the plans for `seed`: the same seed always gives the same plans.
RunPlan draw_plan(std::uint64_t seed, const std::string& engine_a, const std::string& engine_b);

// The plans of a whole session. A session of one handover (the host without --releves) has
// the one plan per build of draw_plan. A session of several (--releves N, N from 2 to 8) gives
// every launch its own: build A is launched at most N times, B at most N (a handover abandoned
// launches the same build again at the next one), and each launch has a fault in
// `launch_fault_percent` of a hundred, triggered within its own messages.
struct SessionPlan {
  std::uint32_t handovers = 1;
  bool reread_key = false;       // --relire-cle
  std::vector<EnginePlan> a, b;  // by launch, from the first; a launch beyond them has no fault

  bool several() const { return handovers > 1; }
  // The plan of the build's `launch`th launch (1 for the first).
  EnginePlan launch_plan(char build, std::uint32_t launch) const;
};

inline constexpr std::uint32_t kMaxChaosHandovers = 8;

struct SessionDraw {
  std::uint32_t several_percent = 33;      // sessions of several handovers, of a hundred
  std::uint32_t launch_fault_percent = 20;  // launches with a fault in such a session
  std::uint32_t forced_handovers = 0;       // when not 0, every session has that many
};

// Whether the session of `seed` has several handovers and how many come from a sequence of
// their own: a session of one handover has the plans that draw_plan gives its seed.
SessionPlan draw_session_plan(std::uint64_t seed, const SessionDraw& how, const std::string& engine_a,
                              const std::string& engine_b);

// How the host ends: by itself, or by the signal the driver sends it.
enum class HostEnd : std::uint8_t { Itself, Kill, Terminate, Interrupt };

struct HostKill {
  HostEnd end = HostEnd::Itself;
  std::uint32_t at_ms = 0;  // after the host's start, or after its window appeared
};

// Draws for `seed` whether the driver ends the host (in `percent` sessions of a hundred), by
// which signal and when: mostly within the first 800 ms, which a session of one handover
// without faults takes from A's launch to A's retirement (for N handovers, within the 700 +
// 300 × N ms that they take), otherwise up to 6 s more into a session that faults make longer.
// It comes from a sequence of its own, so that a seed's engine plans do not depend on it.
HostKill draw_host_kill(std::uint64_t seed, std::uint32_t percent, std::uint32_t handovers = 1);

// A window session: the clicks on the window and the host's end, in ms after the window appeared.
// The first click brings B up: the end falls before it, during B's catch-up, the switch-over or
// A's retirement (half of the ends come within 300 ms of it), or after them.
struct WindowPlan {
  std::vector<std::uint32_t> clicks_ms;
  HostKill kill;
};
WindowPlan draw_window_plan(std::uint64_t seed);

const char* host_end_name(HostEnd end);  // "SIGKILL", "SIGTERM", "SIGINT", "itself"

std::string plan_text(const EnginePlan& plan);
std::optional<EnginePlan> parse_plan(const std::string& text);

// One line for people: "kill ->engine Delta#12", "greet other-letter", "none".
std::string describe(const EnginePlan& plan);
// The row of the outcome table the plan falls in: "none", "kill A up", "greet B", "both".
std::string plan_row(const RunPlan& plan);
// For a session: the row of its RunPlan with one handover; with several, "releves " and the
// fault of the launches that have one, "mixed" when they differ, "none" without any.
std::string plan_row(const SessionPlan& plan);
// One line for people: describe()'s of the launches with a fault, as "A2: kill out Frame#3".
std::string describe(const SessionPlan& plan);

const char* fault_name(Fault fault);
const char* tag_name(std::uint8_t tag);

}  // namespace talo::chaos
