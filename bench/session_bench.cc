// Session timings that the summary lines do not show, measured with the supervisor library and
// the real engines of a sealed package. Prints one "name value" line per sample, for the
// harness (bench/run_bench) to sum up.
//
//   session_bench ticks PACKAGE KEY N   N scenario sessions; per tick its lateness against the
//                                       time the loop had it due; per cutover where it fell
//                                       inside its tick
//   session_bench cold PACKAGE KEY N    N cold restarts: stop A, then launch, verify and feed
//                                       a new engine A's last state; the picture gap
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/runtime.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/scenario.h"
#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/supervisor_event.h"
#include "tick_lateness.h"

namespace {

using namespace std::chrono_literals;
using talo::Clock;
using talo::Instant;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void sample(const char* name, double value) { std::printf("%s %.1f\n", name, value); }

std::optional<std::vector<std::uint8_t>> read_key(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the mode step saw at one tick: when it ran, and the phase before and after it.
struct TickRecord {
  Instant at;
  talo::HandoverPhase phase;
  talo::HandoverPhase phase_after;
};

// Each tick's lateness against the time the loop had it due (see tick_lateness.h); the pending
// switch is the one that ended at the Watching phase's `since`, `bascule_us` long.
void print_lateness(const std::vector<TickRecord>& ticks, const talo::SessionReport& report) {
  std::optional<std::pair<Instant, Instant>> pending;
  for (const TickRecord& tick : ticks) {
    if (const auto* watching = std::get_if<talo::phase::Watching>(&tick.phase)) {
      pending.emplace(watching->since - report.bascule_us, watching->since);
      break;
    }
  }
  std::vector<Instant> seen;
  seen.reserve(ticks.size());
  for (const TickRecord& tick : ticks) seen.push_back(tick.at);
  for (const auto late : talo::bench::tick_lateness(seen, talo::kTickPeriod, pending)) sample("tick_lateness_us", micros(late));
}

// The cutover is the `since` of the first Watching phase a tick found. Prints how far into its
// tick it fell, and how many ticks after the one that launched the standby (the mode step that
// left the phase Preparing) it came.
void print_cutover(const std::vector<TickRecord>& ticks, const talo::SessionReport& report) {
  std::size_t launch = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (!talo::in_phase<talo::phase::Preparing>(ticks[i].phase) &&
        talo::in_phase<talo::phase::Preparing>(ticks[i].phase_after)) {
      launch = i;
      break;
    }
  }
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto* watching = std::get_if<talo::phase::Watching>(&ticks[i].phase);
    if (!watching) continue;
    std::size_t before = i - 1;
    while (before > 0 && ticks[before].at > watching->since) --before;
    sample("cutover_offset_in_tick_us", micros(watching->since - ticks[before].at));
    sample("launch_to_cutover_ticks", static_cast<double>(before - launch));
    sample("ecart_images_releve_us", micros(report.ecart_images_releve_ms));
    return;
  }
}

int run_ticks(const std::string& package, const std::vector<std::uint8_t>& key, int runs) {
  for (int run = 0; run < runs; ++run) {
    std::vector<TickRecord> ticks;
    ticks.reserve(2048);
    talo::SessionConfig config;
    config.package_dir = package;
    config.public_key = key;
    auto report = talo::run_session(std::move(config), [&ticks, scenario = talo::Scenario{}](talo::Supervisor& s) mutable {
      ticks.push_back({Clock::now(), s.phase(), {}});
      auto outcome = scenario.step(s);
      ticks.back().phase_after = s.phase();
      return outcome;
    });
    if (!report) {
      std::fprintf(stderr, "session: %s\n", report.error().one_line().c_str());
      return 1;
    }
    print_lateness(ticks, *report);
    print_cutover(ticks, *report);
  }
  return 0;
}

// The next message from the engine in `role` within a second; other engines' events are dropped.
std::optional<talo::Message> next_message(talo::Receiver<talo::SupervisorEvent>& events, talo::EngineRole role) {
  const Instant deadline = Clock::now() + 1s;
  for (;;) {
    auto event = events.recv_deadline(deadline);
    if (!event) return std::nullopt;
    auto* engine = std::get_if<talo::EngineMessage>(&*event);
    if (!engine || engine->role != role) continue;
    if (!engine->message) return std::nullopt;
    return std::move(*engine->message);
  }
}

template <typename T>
std::optional<T> expect(talo::Receiver<talo::SupervisorEvent>& events, talo::EngineRole role) {
  auto message = next_message(events, role);
  if (!message || !std::holds_alternative<T>(*message)) return std::nullopt;
  return std::get<T>(std::move(*message));
}

// Launches one build, waits for its greeting and makes it active at `state`; returns the link
// once the engine's first frame has come back, with the instant it came.
std::optional<std::pair<talo::EngineLink, Instant>> start_engine(const std::string& package,
                                                                 const std::vector<std::uint8_t>& key,
                                                                 talo::EngineRole role,
                                                                 const talo::State& state,
                                                                 talo::Sender<talo::SupervisorEvent> events_tx,
                                                                 talo::Receiver<talo::SupervisorEvent>& events) {
  auto launched = talo::launch_engine(package, role, key, talo::Fault::None);
  if (!launched) {
    std::fprintf(stderr, "launch %s: %s\n", talo::engine_name(role).c_str(), launched.error().one_line().c_str());
    return std::nullopt;
  }
  if (!talo::start_engine_reader(std::move(launched->output), role, std::move(events_tx))) return std::nullopt;
  talo::EngineLink link = std::move(launched->link);
  auto hello = next_message(events, role);
  if (!hello || !talo::greets_as(*hello, role)) return std::nullopt;
  if (!talo::send_to_engine(link, talo::Snapshot{state}) || !talo::send_to_engine(link, talo::Commit{state.seq})) {
    return std::nullopt;
  }
  if (!expect<talo::Frame>(events, role)) return std::nullopt;
  const Instant first_frame = Clock::now();
  if (!expect<talo::Ack>(events, role)) return std::nullopt;
  return std::pair{std::move(link), first_frame};
}

int run_cold(const std::string& package, const std::vector<std::uint8_t>& key, int runs) {
  constexpr int kTicks = 20;
  for (int run = 0; run < runs; ++run) {
    auto [events_tx, events] = talo::bounded_channel<talo::SupervisorEvent>(talo::kEventQueue);
    auto a = start_engine(package, key, talo::EngineRole::A, talo::State{}, events_tx, events);
    if (!a) return 1;
    talo::State last;
    Instant last_frame;
    Instant next_tick = Clock::now();
    for (std::uint64_t seq = 1; seq <= kTicks; ++seq) {
      next_tick += talo::kTickPeriod;
      std::this_thread::sleep_until(next_tick);
      if (!talo::send_to_engine(a->first, talo::Delta{seq, talo::Tick{}})) return 1;
      auto frame = expect<talo::Frame>(events, talo::EngineRole::A);
      if (!frame) return 1;
      last_frame = Clock::now();
      last = frame->state;
    }
    a.reset();  // stop A: terminated and reaped
    const Instant stopped = Clock::now();
    auto b = start_engine(package, key, talo::EngineRole::B, last, events_tx, events);
    if (!b) return 1;
    sample("cold_stop_us", micros(stopped - last_frame));
    sample("cold_gap_us", micros(b->second - last_frame));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talo::platform::ignore_sigpipe();
  if (argc != 5) {
    std::fprintf(stderr, "usage: session_bench ticks|cold PACKAGE KEY N\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto key = read_key(argv[3]);
  const int runs = std::atoi(argv[4]);
  if (!key) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  if (mode == "ticks") return run_ticks(argv[2], *key, runs);
  if (mode == "cold") return run_cold(argv[2], *key, runs);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
