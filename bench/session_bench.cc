// Session timings that the summary lines do not show, measured with the supervisor library and
// the real engines of a sealed package. Prints one "name value" line per sample, for the
// harness (bench/run_bench) to sum up.
//
//   session_bench ticks PACKAGE KEY N   N scenario sessions; per tick its lateness against the
//                                       time the loop had it due; per cutover where it fell
//                                       inside its tick
//   session_bench cold PACKAGE KEY N    N cold restarts: stop A, then launch, verify and feed
//                                       a new engine A's last state; the picture gap
//   session_bench releves PACKAGE KEY N H
//                                       N scenario sessions of H handovers each (the host's
//                                       --releves H): every handover's figures, the drift of
//                                       preparation_ms from the first ten to the last ten, the
//                                       session's longest picture gap, and this process's
//                                       descriptors, threads and resident memory at rest points
//   session_bench launch PACKAGE KEY N  N launches of B of each kind beside a running engine A,
//                                       each step of the preparation timed (launch_breakdown.h)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "launch_breakdown.h"
#include "platform/runtime.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/handover_record.h"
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

// What the mode step saw of the phase at one tick: whether it was preparing, and since when
// the new engine was watched, where it was.
struct PhaseSeen {
  bool preparing = false;
  std::optional<Instant> watching_since;
};

PhaseSeen phase_seen(const talo::Handover& h) {
  PhaseSeen seen{talo::in_phase<talo::handover::Preparing>(h), std::nullopt};
  if (const auto* watching = std::get_if<talo::handover::Watching>(&h)) seen.watching_since = watching->since;
  return seen;
}

// What the mode step saw at one tick: when it ran, and the phase before and after it.
struct TickRecord {
  Instant at;
  PhaseSeen phase;
  PhaseSeen phase_after;
};

// Each tick's lateness against the time the loop had it due (see tick_lateness.h); the pending
// switch is the one that ended at the Watching phase's `since`, the handover's `bascule_us` long.
void print_lateness(const std::vector<TickRecord>& ticks, const talo::HandoverRecord& handover) {
  std::optional<std::pair<Instant, Instant>> pending;
  for (const TickRecord& tick : ticks) {
    if (const auto& since = tick.phase.watching_since) {
      pending.emplace(*since - handover.bascule_us, *since);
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
void print_cutover(const std::vector<TickRecord>& ticks, const talo::HandoverRecord& handover) {
  std::size_t launch = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (!ticks[i].phase.preparing && ticks[i].phase_after.preparing) {
      launch = i;
      break;
    }
  }
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto& since = ticks[i].phase.watching_since;
    if (!since) continue;
    std::size_t before = i - 1;
    while (before > 0 && ticks[before].at > *since) --before;
    sample("cutover_offset_in_tick_us", micros(*since - ticks[before].at));
    sample("launch_to_cutover_ticks", static_cast<double>(before - launch));
    sample("ecart_images_releve_us", micros(handover.ecart_images_releve_ms));
    return;
  }
}

int run_ticks(const std::string& package, const std::vector<std::uint8_t>& key, int runs) {
  for (int run = 0; run < runs; ++run) {
    std::vector<TickRecord> ticks;
    ticks.reserve(2048);
    talo::SessionConfig config;
    config.settings.package_dir = package;
    config.public_key = key;
    auto report = talo::run_session(std::move(config), [&ticks, scenario = talo::Scenario{}](talo::Supervisor& s) mutable {
      ticks.push_back({Clock::now(), phase_seen(s.phase()), {}});
      auto outcome = scenario.step(s);
      ticks.back().phase_after = phase_seen(s.phase());
      return outcome;
    });
    if (!report) {
      std::fprintf(stderr, "session: %s\n", report.error().one_line().c_str());
      return 1;
    }
    if (report->releves.size() != 1) {
      std::fprintf(stderr, "session: %zu handovers instead of 1\n", report->releves.size());
      return 1;
    }
    print_lateness(ticks, report->releves.front());
    print_cutover(ticks, report->releves.front());
  }
  return 0;
}

// The next message from `engine` within a second; other engines' events are dropped.
std::optional<talo::Message> next_message(talo::Receiver<talo::SupervisorEvent>& events, talo::Generation engine) {
  const Instant deadline = Clock::now() + 1s;
  for (;;) {
    auto event = events.recv_deadline(deadline);
    if (!event) return std::nullopt;
    auto* message = std::get_if<talo::EngineMessage>(&*event);
    if (!message || message->from != engine) continue;
    if (!message->message) return std::nullopt;
    return std::move(*message->message);
  }
}

template <typename T>
std::optional<T> expect(talo::Receiver<talo::SupervisorEvent>& events, talo::Generation engine) {
  auto message = next_message(events, engine);
  if (!message || !std::holds_alternative<T>(*message)) return std::nullopt;
  return std::get<T>(std::move(*message));
}

// Launches one engine, waits for its greeting and makes it active at `state`; returns the link
// once the engine's first frame has come back, with the instant it came.
std::optional<std::pair<talo::EngineLink, Instant>> start_engine(const std::string& package,
                                                                 const std::vector<std::uint8_t>& key,
                                                                 talo::Generation engine,
                                                                 const talo::State& state,
                                                                 talo::Sender<talo::SupervisorEvent> events_tx,
                                                                 talo::Receiver<talo::SupervisorEvent>& events) {
  auto launched = talo::launch_engine(package, engine, key, talo::Fault::None);
  if (!launched) {
    std::fprintf(stderr, "launch %s: %s\n", engine.name().c_str(), launched.error().one_line().c_str());
    return std::nullopt;
  }
  if (!talo::start_engine_reader(std::move(launched->output), engine, std::move(events_tx))) return std::nullopt;
  talo::EngineLink link = std::move(launched->link);
  auto hello = next_message(events, engine);
  if (!hello || !talo::greets_as(*hello, engine.build)) return std::nullopt;
  if (!talo::send_to_engine(link, talo::Snapshot{state}) || !talo::send_to_engine(link, talo::Commit{state.seq})) {
    return std::nullopt;
  }
  if (!expect<talo::Frame>(events, engine)) return std::nullopt;
  const Instant first_frame = Clock::now();
  if (!expect<talo::Ack>(events, engine)) return std::nullopt;
  return std::pair{std::move(link), first_frame};
}

int run_cold(const std::string& package, const std::vector<std::uint8_t>& key, int runs) {
  constexpr int kTicks = 20;
  for (int run = 0; run < runs; ++run) {
    auto [events_tx, events] = talo::bounded_channel<talo::SupervisorEvent>(talo::kEventQueue);
    auto a = start_engine(package, key, talo::kFirstGeneration, talo::State{}, events_tx, events);
    if (!a) return 1;
    talo::State last;
    Instant last_frame;
    Instant next_tick = Clock::now();
    for (std::uint64_t seq = 1; seq <= kTicks; ++seq) {
      next_tick += talo::kTickPeriod;
      std::this_thread::sleep_until(next_tick);
      if (!talo::send_to_engine(a->first, talo::Delta{seq, talo::Tick{}})) return 1;
      auto frame = expect<talo::Frame>(events, talo::kFirstGeneration);
      if (!frame) return 1;
      last_frame = Clock::now();
      last = frame->state;
    }
    a.reset();  // stop A: terminated and reaped
    const Instant stopped = Clock::now();
    auto b = start_engine(package, key, talo::Generation{1, talo::Build::B}, last, events_tx, events);
    if (!b) return 1;
    sample("cold_stop_us", micros(stopped - last_frame));
    sample("cold_gap_us", micros(b->second - last_frame));
  }
  return 0;
}

// What this process holds at one moment: open descriptors, threads, resident memory. Read from
// /proc without allocating, so that reading it does not change the resident figure.
struct Resources {
  int descriptors = -1;
  int threads = -1;
  long rss_kib = -1;
};

int count_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n - 1;  // the directory's own descriptor
}

// The threads of this process but the launcher ("talo-lanceur"), which the first launch starts
// and which lives as long as the process: before the first session it is not there yet.
int count_session_threads() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char path[300], name[32] = "";
    std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
    if (std::FILE* comm = std::fopen(path, "re")) {
      if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
      std::fclose(comm);
    }
    n += std::strncmp(name, "talo-lanceur", 12) != 0;
  }
  ::closedir(dir);
  return n;
}

Resources sample_resources() {
  Resources r;
  r.descriptors = count_descriptors();
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "Threads:", 8) == 0) r.threads = std::atoi(line + 8);
      if (std::strncmp(line, "VmRSS:", 6) == 0) r.rss_kib = std::atol(line + 6);
    }
    std::fclose(status);
  }
  return r;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One session of `handovers` handovers. The rest point of handover k is the first tick that
// finds it settled (switched to, or abandoned), before the scenario asks for the next one:
// from the 7th on, past the scenario's inputs, every rest point is alike (the new engine
// active, the previous one watched), so that their resources compare. Before the session and
// after it (its engines reaped, their reader threads given time to end) are rest points too.
// Reading the resources costs the supervisor thread some tens of µs once a handover. Every
// tick's lateness is replayed as in ticks mode, each handover's switch stepped over.
int run_releves_session(const std::string& package, const std::vector<std::uint8_t>& key, std::uint32_t handovers) {
  // All that the mode step writes is allocated and touched before the session, so that the
  // resident memory measured is the session's own.
  std::vector<Resources> at_rest(handovers);
  std::vector<char> sampled(handovers, 0);
  std::vector<Instant> watched_since(handovers);  // when handover k's new engine took over
  std::vector<char> switched(handovers, 0);
  std::vector<Instant> ticks(static_cast<std::size_t>(handovers) * 40 + 2000);
  std::size_t tick_count = 0;
  const Resources before = sample_resources();
  const int threads_before = count_session_threads();
  const Instant start = Clock::now();

  talo::SessionConfig config;
  config.settings.package_dir = package;
  config.settings.handovers = handovers;
  config.public_key = key;
  auto report = talo::run_session(std::move(config), [&, scenario = talo::Scenario(handovers)](talo::Supervisor& s) mutable {
    if (tick_count < ticks.size()) ticks[tick_count++] = Clock::now();
    const auto& releves = s.report().releves;
    const std::size_t k = releves.empty() ? handovers : releves.back().number - 1;
    if (k < handovers) {
      if (const auto* watching = std::get_if<talo::handover::Watching>(&s.phase()); watching && !switched[k]) {
        watched_since[k] = watching->since;
        switched[k] = 1;
      }
      if (s.handover_settled() && !sampled[k]) {
        at_rest[k] = sample_resources();
        sampled[k] = 1;
      }
    }
    return scenario.step(s);
  });
  const Instant end = Clock::now();
  if (!report) {
    std::fprintf(stderr, "session: %s\n", report.error().one_line().c_str());
    return 1;
  }
  std::this_thread::sleep_for(200ms);
  const Resources after = sample_resources();
  const int threads_after = count_session_threads();

  std::vector<talo::bench::PendingSwitch> pending;
  for (const talo::HandoverRecord& r : report->releves) {
    const std::size_t k = r.number - 1;
    if (k < handovers && switched[k]) pending.emplace_back(watched_since[k] - r.bascule_us, watched_since[k]);
  }
  for (const auto late : talo::bench::tick_lateness(std::span<const Instant>(ticks.data(), tick_count), talo::kTickPeriod,
                                                    std::span<const talo::bench::PendingSwitch>(pending))) {
    sample("releves_tick_lateness_us", micros(late));
  }

  std::vector<double> first, last;
  std::uint32_t completed = 0;
  for (const talo::HandoverRecord& r : report->releves) {
    if (r.outcome != talo::HandoverOutcome::Completed) continue;
    ++completed;
    const double preparation = micros(r.preparation_ms);
    sample("releves_preparation_us", preparation);
    sample("releves_bascule_us", micros(r.bascule_us));
    sample("releves_ecart_images_releve_us", micros(r.ecart_images_releve_ms));
    // The standby replays the session's history, which is full (1024 events, about 16 s) from
    // a few handovers on: the drift compares handovers that replay it whole, 21–30 with the
    // last ten, and what the replay adds is the difference between a short and a full one.
    if (r.replayed < 256) sample("releves_short_replay_preparation_us", preparation);
    if (r.replayed >= 1000) sample("releves_full_replay_preparation_us", preparation);
    if (r.number > 20 && r.number <= 30) {
      first.push_back(preparation);
      sample("releves_first_preparation_us", preparation);
    }
    if (r.number + 10 > handovers) {
      last.push_back(preparation);
      sample("releves_last_preparation_us", preparation);
    }
  }
  sample("releves_started", static_cast<double>(report->releves.size()));
  sample("releves_completed", completed);
  sample("releves_wall_ms", micros(end - start) / 1000);
  sample("releves_ecart_images_max_us", micros(report->ecart_images_max_ms));
  if (!first.empty() && !last.empty()) std::printf("releves_drift %.4f\n", median_of(last) / median_of(first));

  // From the 10th handover's rest point (or the first, in a shorter session) to the last one's.
  const std::uint32_t from = std::min<std::uint32_t>(10, handovers) - 1, to = handovers - 1;
  if (!sampled[from] || !sampled[to]) {
    std::fprintf(stderr, "session: no rest point after handover %u or %u\n", from + 1, to + 1);
    return 1;
  }
  int fd_low = at_rest[from].descriptors, fd_high = fd_low, threads_low = at_rest[from].threads, threads_high = threads_low;
  for (std::uint32_t k = from; k <= to; ++k) {
    if (!sampled[k]) continue;
    fd_low = std::min(fd_low, at_rest[k].descriptors);
    fd_high = std::max(fd_high, at_rest[k].descriptors);
    threads_low = std::min(threads_low, at_rest[k].threads);
    threads_high = std::max(threads_high, at_rest[k].threads);
  }
  sample("releves_rest_fds_first", at_rest[from].descriptors);
  sample("releves_rest_fds_last", at_rest[to].descriptors);
  sample("releves_rest_fds_spread", fd_high - fd_low);
  sample("releves_rest_threads_first", at_rest[from].threads);
  sample("releves_rest_threads_last", at_rest[to].threads);
  sample("releves_rest_threads_spread", threads_high - threads_low);
  sample("releves_rss_first_kib", static_cast<double>(at_rest[from].rss_kib));
  sample("releves_rss_last_kib", static_cast<double>(at_rest[to].rss_kib));
  sample("releves_rss_growth_kib", static_cast<double>(at_rest[to].rss_kib - at_rest[from].rss_kib));
  sample("releves_fds_before", before.descriptors);
  sample("releves_fds_after", after.descriptors);
  sample("releves_threads_before", threads_before);
  sample("releves_threads_after", threads_after);
  return 0;
}

int run_releves(const std::string& package, const std::vector<std::uint8_t>& key, int runs, std::uint32_t handovers) {
  for (int run = 0; run < runs; ++run) {
    if (int failed = run_releves_session(package, key, handovers)) return failed;
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talo::platform::ignore_sigpipe();
  const std::string usage = "usage: session_bench ticks|cold|launch PACKAGE KEY N, or session_bench releves PACKAGE KEY N H\n";
  if (argc < 5 || argc != (std::string(argv[1]) == "releves" ? 6 : 5)) {
    std::fputs(usage.c_str(), stderr);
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
  if (mode == "launch") return talo::bench::run_launch(argv[2], *key, runs);
  if (mode == "releves") {
    const long handovers = std::atol(argv[5]);
    if (handovers < 1 || handovers > static_cast<long>(talo::kMaxHandovers)) {
      std::fprintf(stderr, "H: from 1 to %u handovers\n", talo::kMaxHandovers);
      return 2;
    }
    return run_releves(argv[2], *key, runs, static_cast<std::uint32_t>(handovers));
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
