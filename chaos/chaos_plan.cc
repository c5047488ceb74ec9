/*
 * Turns a 64-bit seed into fault plans for the engines and for the end of the host, and carries an
 * engine plan to and from the text that a launch reads. Every plan is drawn from a Draw whose
 * calls follow one another in a fixed order, so adding, removing or moving a draw changes what
 * existing seeds mean from that point on. The session and host draws start from the seed mixed
 * with their own constants, which keeps them apart from the engines' sequence. The remaining
 * functions put plans into words: describe gives the details, plan_row a short label without
 * occurrence or amounts.
 */
#include "chaos/chaos_plan.h"

#include <array>
#include <charconv>
#include <sstream>
#include <utility>

#include "base/format.h"

namespace talo::chaos {
namespace {

// SplitMix64: a fixed, documented sequence, so that a seed means the same plan everywhere.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}

  // Each call moves the state on, so a Draw is handed around by reference; a copy would repeat the
  // numbers that the original gives next.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A value from 0 to n - 1. n must not be 0, since it divides; a call with n = 1 still uses up
  // one number of the sequence.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

  template <typename T, std::size_t N>
  T pick(const std::array<T, N>& values) {
    return values[below(static_cast<std::uint32_t>(N))];
  }

  // One of the values, each as likely as its weight.
  struct Weighted {
    std::uint8_t value;
    std::uint32_t weight;
  };
  // Draws r below the sum of the weights and takes each weight off it until r falls inside one.
  // With the weights 15, 45, 15, 10, 15 and r = 62, the first two leave 47 and then 2, which is
  // below 15, so the third value is taken. The sum must not be 0.
  template <std::size_t N>
  std::uint8_t weighted(const std::array<Weighted, N>& values) {
    std::uint32_t total = 0;
    for (const auto& v : values) total += v.weight;
    std::uint32_t r = below(total);
    for (const auto& v : values) {
      if (r < v.weight) return v.value;
      r -= v.weight;
    }
    // Not reached while the sum is positive and fits 32 bits: r starts below the sum, so some
    // entry holds it.
    return values.back().value;
  }

 private:
  std::uint64_t state_;
};

// The wrapper compares these with the index of a message in the Message variant plus one, so they
// must follow the order of that variant.
constexpr std::uint8_t kHello = 1, kFrame = 2, kAction = 3, kAck = 4, kCapture = 5, kDelta = 6, kInput = 7,
                       kCommit = 8, kStandby = 9, kAbort = 10, kRetire = 11, kSnapshot = 12;

constexpr std::array<const char*, 13> kTagNames = {"any",    "Hello",   "Frame", "Action", "Ack",
                                                   "Capture", "Delta",  "Input", "Commit", "Standby",
                                                   "Abort",  "Retire",  "Snapshot"};
// Indexed by the numeric value of Fault, in both directions: fault_name looks a name up,
// parse_plan casts the index back. The order here must stay that of the enum.
constexpr std::array<const char*, 8> kFaultNames = {"none",    "kill",      "stall", "truncate",
                                                    "corrupt", "duplicate", "greet", "slow"};
// Indexed by a plan's variant when the fault is a greeting; the wrapper casts the same number to
// GreetVariant, so both orders must agree.
constexpr std::array<const char*, kGreetVariants> kGreetNames = {"other-letter", "protocol", "schema",   "drop",
                                                                 "twice",        "late",     "not-hello"};

// The message that triggers a fault: what each engine sends or receives in a session, the
// frequent ones within the first `horizon` of their kind: 25 in a session of one handover
// without faults, which takes about 20 ticks; 50 for one launch in a session of several, which
// lives through its preparation, its turn as the active engine and its watch as the fallback.
void draw_trigger(Draw& draw, EnginePlan& plan, std::uint32_t horizon) {
  plan.direction = draw.below(100) < 60 ? Direction::FromEngine : Direction::ToEngine;
  if (plan.direction == Direction::FromEngine) {
    plan.tag = draw.weighted(std::array<Draw::Weighted, 5>{
        {{kHello, 15}, {kFrame, 45}, {kAction, 15}, {kAck, 10}, {kSnapshot, 15}}});
  } else {
    plan.tag = draw.weighted(std::array<Draw::Weighted, 8>{{{kSnapshot, 15},
                                                            {kDelta, 35},
                                                            {kInput, 15},
                                                            {kCommit, 15},
                                                            {kCapture, 8},
                                                            {kStandby, 6},
                                                            {kRetire, 4},
                                                            {kAbort, 2}}});
  }
  // Occurrences count from 1, as the relay raises its count before comparing. A fault whose
  // occurrence is not reached in the session does not fire. The kinds under default use no draw.
  switch (plan.tag) {
    case kFrame:
    case kDelta: plan.occurrence = 1 + draw.below(horizon); break;
    case kAction:
    case kAck:
    case kInput:
    case kCommit:
    case kSnapshot: plan.occurrence = 1 + draw.below(2); break;
    default: plan.occurrence = 1; break;
  }
}

// The number of draws depends on the fault, so whatever is drawn after this plan from the same
// Draw depends on it too.
EnginePlan draw_engine_plan(Draw& draw, const std::string& engine, std::uint32_t horizon = 25) {
  EnginePlan plan;
  plan.engine = engine;
  // 1 to 7, which leaves out 0, the value of no fault; the seven faults are equally likely.
  plan.fault = static_cast<Fault>(1 + draw.below(7));
  switch (plan.fault) {
    case Fault::Greet:
      // Direction and occurrence keep the defaults of EnginePlan.
      plan.tag = kHello;
      plan.variant = draw.below(kGreetVariants);
      break;
    // No trigger is drawn: the wrapper waits this long before it starts the real engine, when no
    // message has passed yet.
    case Fault::Slow: plan.amount = draw.pick(std::array<std::uint32_t, 5>{100, 400, 1500, 4000, 6000}); break;
    case Fault::Stall:
      draw_trigger(draw, plan, horizon);
      plan.amount = draw.pick(std::array<std::uint32_t, 7>{50, 150, 300, 700, 1500, 6000, kForeverMs});
      break;
    case Fault::Truncate:
      draw_trigger(draw, plan, horizon);
      // The number of bytes to let through, 1 to 48. The wrapper caps it at one less than the
      // message's length, so a short message is cut as well. Variant 0 then ends the direction at
      // once, 1 holds it open first.
      plan.amount = 1 + draw.below(48);
      plan.variant = draw.below(2);
      break;
    case Fault::Corrupt:
      draw_trigger(draw, plan, horizon);
      // The wrapper takes this offset modulo the message's length: 37 in a message of 30 bytes
      // hits byte 7. The mask runs from 1 to 255, because a mask of 0 would leave the byte
      // unchanged.
      plan.amount = draw.below(40);
      plan.variant = 1 + draw.below(255);
      break;
    default: draw_trigger(draw, plan, horizon); break;
  }
  return plan;
}

// Accepts the whole text as a decimal number or nothing: an empty text, a sign, a space, trailing
// characters as in "12x" and a value beyond 32 bits all give nullopt.
std::optional<std::uint32_t> parse_number(const std::string& text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <std::size_t N>
std::optional<std::uint32_t> index_of(const std::array<const char*, N>& names, const std::string& name) {
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

}  // namespace

RunPlan draw_plan(std::uint64_t seed, const std::string& engine_a, const std::string& engine_b) {
  Draw draw(seed);
  RunPlan plan{{engine_a}, {engine_b}};
  const std::uint32_t who = draw.below(100);  // 5 % neither, 40 % A, 45 % B, 10 % both
  // A is drawn before B. When both have a fault, B's plan starts where A's draws stopped; when
  // only B has one, it starts right after `who`.
  if (who >= 5 && who < 45) plan.a = draw_engine_plan(draw, engine_a);
  if (who >= 45 && who < 90) plan.b = draw_engine_plan(draw, engine_b);
  if (who >= 90) {
    plan.a = draw_engine_plan(draw, engine_a);
    plan.b = draw_engine_plan(draw, engine_b);
  }
  return plan;
}

namespace {

// Mixed into a session's seed before drawing how the driver ends the host: those draws come from
// a random sequence apart from the engines' plans, which a seed therefore keeps as they were.
constexpr std::uint64_t kHostStream = 0x686f73742d656e64ull;
// Likewise for whether a session has several handovers, and how many.
constexpr std::uint64_t kHandoverStream = 0x72656c6576657321ull;
constexpr std::uint32_t kSeveralHorizon = 50;

HostEnd draw_signal(Draw& draw) {
  return draw.pick(std::array<HostEnd, 3>{HostEnd::Kill, HostEnd::Terminate, HostEnd::Interrupt});
}

}  // namespace

HostKill draw_host_kill(std::uint64_t seed, std::uint32_t percent, std::uint32_t handovers) {
  Draw draw(seed ^ kHostStream);
  HostKill kill;
  // A percent of 0 leaves the host alone for every seed, and 100 or more picks a kill for every
  // seed.
  if (draw.below(100) >= percent) return kill;
  kill.end = draw_signal(draw);
  // The span in which four kills out of five fall; the fifth comes up to 5.2 s after it. Three
  // handovers give 700 + 900 = 1600, so the kill comes at 0 to 1599 ms, or else at 1600 to 6799
  // ms.
  const std::uint32_t usual = handovers <= 1 ? 800 : 700 + 300 * handovers;
  kill.at_ms = draw.below(100) < 80 ? draw.below(usual) : usual + draw.below(5200);
  return kill;
}

SessionPlan draw_session_plan(std::uint64_t seed, const SessionDraw& how, const std::string& engine_a,
                              const std::string& engine_b) {
  Draw pick(seed ^ kHandoverStream);
  SessionPlan plan;
  // A forced count of 0 leaves the choice to the seed. A forced count skips this draw and the one
  // for the number, so reread_key then comes from an earlier place in the sequence; the launches'
  // plans do not shift, as they have a Draw of their own.
  const bool several = how.forced_handovers != 0 ? how.forced_handovers > 1 : pick.below(100) < how.several_percent;
  if (!several) {
    // The unmixed seed goes on, so a session of one handover has the very plans that draw_plan
    // gives for that seed.
    const RunPlan one = draw_plan(seed, engine_a, engine_b);
    plan.a = {one.a};
    plan.b = {one.b};
    return plan;
  }
  // From 2 to kMaxChaosHandovers, both included.
  plan.handovers = how.forced_handovers != 0 ? how.forced_handovers : 2 + pick.below(kMaxChaosHandovers - 1);
  plan.reread_key = pick.below(2) == 0;
  Draw draw(seed);
  // All launches of A are drawn before those of B, and each list gets one entry per handover, with
  // launch N at index N - 1. A launch without a fault still uses the draw that decides it.
  for (const auto& [launches, engine] : std::array{std::pair{&plan.a, &engine_a}, std::pair{&plan.b, &engine_b}}) {
    for (std::uint32_t launch = 1; launch <= plan.handovers; ++launch) {
      launches->push_back(draw.below(100) < how.launch_fault_percent ? draw_engine_plan(draw, *engine, kSeveralHorizon)
                                                                      : EnginePlan{*engine});
    }
  }
  return plan;
}

// Launches count from 1. Launch 0 or one past the end of the list gets a plan with the engine's
// name and defaults for the rest, so a build started more often than planned still finds its
// engine.
EnginePlan SessionPlan::launch_plan(char build, std::uint32_t launch) const {
  const std::vector<EnginePlan>& launches = build == 'A' ? a : b;
  if (launch >= 1 && launch <= launches.size()) return launches[launch - 1];
  return EnginePlan{launches.empty() ? std::string() : launches.front().engine};
}

WindowPlan draw_window_plan(std::uint64_t seed) {
  Draw draw(seed ^ kHostStream);
  WindowPlan plan;
  const std::uint32_t first = draw.below(300);
  // The second click follows the first by 50 to 599 ms: a first draw of 120 and a second of 200
  // give clicks at 120 and 370 ms.
  plan.clicks_ms = {first, first + 50 + draw.below(550)};
  plan.kill.end = draw_signal(draw);
  // Half of them within 300 ms of the first click, while B is prepared, caught up and switched
  // to and A retires; the others anywhere in the first 1.5 s.
  plan.kill.at_ms = draw.below(2) == 0 ? first + draw.below(300) : draw.below(1500);
  return plan;
}

const char* host_end_name(HostEnd end) {
  switch (end) {
    case HostEnd::Kill: return "SIGKILL";
    case HostEnd::Terminate: return "SIGTERM";
    case HostEnd::Interrupt: return "SIGINT";
    default: return "itself";
  }
}

const char* fault_name(Fault fault) { return kFaultNames[static_cast<std::size_t>(fault)]; }

const char* tag_name(std::uint8_t tag) { return tag < kTagNames.size() ? kTagNames[tag] : "?"; }

// The counterpart of parse_plan, one key and value per line. The engine's name must not contain a
// line break, since the reader takes it up to the end of its line. The tag is written as a number,
// not a name, because the reader expects digits.
std::string plan_text(const EnginePlan& plan) {
  return format_text("engine {}\nfault {}\ndirection {}\ntag {}\noccurrence {}\namount {}\nvariant {}\n", plan.engine,
                     fault_name(plan.fault), plan.direction == Direction::FromEngine ? "out" : "in",
                     static_cast<unsigned>(plan.tag), plan.occurrence, plan.amount, plan.variant);
}

// Keys may come in any order, a repeated one overrides the earlier, and one left out keeps its
// default; only the engine is required. One bad value rejects the whole plan.
std::optional<EnginePlan> parse_plan(const std::string& text) {
  EnginePlan plan;
  std::istringstream lines(text);
  std::string key, value;
  bool has_engine = false;
  while (lines >> key) {
    std::getline(lines >> std::ws, value);
    if (key == "engine") {
      plan.engine = value;
      has_engine = !value.empty();
      continue;
    }
    // Filled when the key is known and its value valid. An unknown key leaves it empty and so
    // fails the same check as a bad value.
    std::optional<std::uint32_t> number;
    if (key == "fault") {
      number = index_of(kFaultNames, value);
      if (number) plan.fault = static_cast<Fault>(*number);
    } else if (key == "direction") {
      // The 0 only marks the value as valid; the direction itself is set on the next line.
      if (value == "out" || value == "in") number = 0;
      plan.direction = value == "in" ? Direction::ToEngine : Direction::FromEngine;
    } else if (key == "tag") {
      number = parse_number(value);
      // The range is checked before the cast to 8 bits, which would turn 300 into 44.
      if (number && *number < kTagNames.size()) plan.tag = static_cast<std::uint8_t>(*number);
      else number.reset();
    } else if (key == "occurrence") {
      if ((number = parse_number(value))) plan.occurrence = *number;
    } else if (key == "amount") {
      if ((number = parse_number(value))) plan.amount = *number;
    } else if (key == "variant") {
      if ((number = parse_number(value))) plan.variant = *number;
    }
    if (!number) return std::nullopt;
  }
  if (!has_engine) return std::nullopt;
  return plan;
}

// The wrapper writes this text into its marker when the fault fires. A truncation reads, for
// example, "truncate out Frame#7 keep 12 then close".
std::string describe(const EnginePlan& plan) {
  const std::string trigger = format_text("{} {}#{}", plan.direction == Direction::FromEngine ? "out" : "in",
                                          tag_name(plan.tag), plan.occurrence);
  switch (plan.fault) {
    case Fault::None: return "none";
    case Fault::Greet:
      return format_text("greet {}", plan.variant < kGreetVariants ? kGreetNames[plan.variant] : "?");
    case Fault::Slow: return format_text("slow {}ms", plan.amount);
    case Fault::Stall: return format_text("stall {} {}ms", trigger, plan.amount);
    case Fault::Truncate:
      return format_text("truncate {} keep {} then {}", trigger, plan.amount, plan.variant == 0 ? "close" : "hang");
    case Fault::Corrupt: return format_text("corrupt {} byte {} xor {}", trigger, plan.amount, plan.variant);
    default: return format_text("{} {}", fault_name(plan.fault), trigger);
  }
}

std::string plan_row(const SessionPlan& plan) {
  if (!plan.several()) return plan_row(RunPlan{plan.launch_plan('A', 1), plan.launch_plan('B', 1)});
  std::string kind;
  for (const auto* launches : {&plan.a, &plan.b}) {
    for (const EnginePlan& p : *launches) {
      if (p.fault == Fault::None) continue;
      if (kind.empty()) kind = fault_name(p.fault);
      else if (kind != fault_name(p.fault)) kind = "mixed";
    }
  }
  return "releves " + (kind.empty() ? std::string("none") : kind);
}

// Lists only the launches with a fault, numbered from 1 within their build, as in "A2: kill out
// Frame#3, B1: slow 400ms".
std::string describe(const SessionPlan& plan) {
  std::string text;
  for (const char build : {'A', 'B'}) {
    const auto& launches = build == 'A' ? plan.a : plan.b;
    for (std::size_t i = 0; i < launches.size(); ++i) {
      if (launches[i].fault == Fault::None) continue;
      text += format_text("{}{}{}: {}", text.empty() ? "" : ", ", std::string(1, build), i + 1, describe(launches[i]));
    }
  }
  return text.empty() ? "none" : text;
}

std::string plan_row(const RunPlan& plan) {
  const bool a = plan.a.fault != Fault::None, b = plan.b.fault != Fault::None;
  if (a && b) return "both";
  if (!a && !b) return "none";
  const EnginePlan& p = a ? plan.a : plan.b;
  std::string row = format_text("{} {}", fault_name(p.fault), a ? "A" : "B");
  // These two faults draw no direction, so the label leaves it out: "slow B", but "kill A out".
  if (p.fault != Fault::Greet && p.fault != Fault::Slow)
    row += p.direction == Direction::FromEngine ? " out" : " in";
  return row;
}

}  // namespace talo::chaos
