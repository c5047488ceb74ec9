// B's preparation as the supervisor runs it, reproduced by the bench so that each step has its
// own timestamps: the bench ticks engine A itself every 16 ms and, at a tick, starts a thread
// that launches engine B; B greets; at the next tick A is asked for its state (Capture); A's
// Snapshot and the journal after it go to B, which then gets every new Delta; B is ready once
// its frame and A's are both at the journal's sequence, with equal states. Three kinds of
// launch, taken in turn:
//   library  launch_engine, the host's own call, in one piece (verification, process start)
//   vfork    the calls it makes, one at a time: the key, the manifest and its signature; the
//            copy of the engine (pin); its digest, checked against the manifest; Process::spawn
//   fork     the same, the process started by a fork from a long-lived thread (fork_start.h),
//            as the host started engines before
// Each launch prints launch_<kind>_<step>_us lines.
#include "launch_breakdown.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "fork_start.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo::bench {

namespace {

using namespace std::chrono_literals;

enum class Kind { Library, Vfork, Fork };
constexpr Kind kKinds[] = {Kind::Library, Kind::Vfork, Kind::Fork};
constexpr auto kLaunchLimit = 2s;
constexpr std::uint64_t kMaxManifestBytes = 1024;

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Library: return "library";
    case Kind::Vfork: return "vfork";
    case Kind::Fork: return "fork";
  }
  return "?";
}

// What the preparation thread notes, all of it written before it posts B's link.
struct Steps {
  Instant requested, thread_started, verified, copied, digested, spawned;
  long fork_pid = -1;
};

void sample(Kind kind, const char* step, Clock::duration d) {
  std::printf("launch_%s_%s_us %.1f\n", kind_name(kind), step, std::chrono::duration<double, std::micro>(d).count());
}

// The manifest of build B once its signature is checked, as verify_package checks it.
Result<std::string> signed_manifest(const std::string& package, const std::vector<std::uint8_t>& key_bytes) {
  auto key = decode_rsa_public_key(key_bytes);
  if (!key) return std::move(key).error();
  if (auto ok = check_rsa_public_key(*key); !ok) return std::move(ok).error();
  auto manifest = read_small_file(package_file_path(package, "B", kManifestFileName), kMaxManifestBytes);
  if (!manifest) return std::move(manifest).error();
  auto signature = read_small_file(package_file_path(package, "B", kSignatureFileName), (key->modulus_bits() + 7) / 8);
  if (!signature) return std::move(signature).error();
  auto digest = platform::sha256(*manifest);
  if (!digest) return std::move(digest).error();
  if (auto ok = platform::rsa_verify_sha256(key->modulus, key->exponent, *digest, *signature); !ok) {
    return std::move(ok).error();
  }
  if (validate_utf8(*manifest)) return Error("manifest not in UTF-8");
  return std::string(reinterpret_cast<const char*>(manifest->data()), manifest->size());
}

// launch_engine's work for build B, one call at a time, each step's end noted in `steps`.
Result<LaunchedEngine> launch_in_steps(Kind kind, const std::string& package, const std::vector<std::uint8_t>& key,
                                       Generation engine, Steps& steps) {
  auto manifest = signed_manifest(package, key);
  if (!manifest) return std::move(manifest).error();
  steps.verified = Clock::now();
  const std::string path = package_file_path(package, "B", kEngineFileName);
  auto file = open_regular_file(path, kMaxExecutableBytes);
  if (!file) return std::move(file).error();
  if (auto allowed = platform::may_execute(*file); !allowed) return std::move(allowed).error();
  auto pinned = platform::PinnedExecutable::pin(std::move(*file), kMaxExecutableBytes, path);
  if (!pinned) return std::move(pinned).error();
  steps.copied = Clock::now();
  auto digest = digest_stream(*pinned);
  if (!digest) return std::move(digest).error();
  if (manifest_text("B", digest->size, digest->sha256) != *manifest) return Error("engine B differs from its manifest");
  steps.digested = Clock::now();

  LaunchedEngine launched;
  platform::PipeEnd input;
  if (kind == Kind::Fork) {
    auto started = fork_start(pinned->native(), path);
    if (!started) return std::move(started).error();
    steps.fork_pid = started->pid;
    input = std::move(started->input);
    launched.output = std::move(started->output);
  } else {
    auto spawned = platform::Process::spawn(pinned->native(), path, {});
    if (!spawned) return std::move(spawned).error();
    launched.link.process = std::move(spawned->process);
    input = std::move(spawned->input);
    launched.output = std::move(spawned->output);
  }
  steps.spawned = Clock::now();
  auto commands = EngineInput::start(std::move(input), kCommandQueue, "talo-vers-B");
  if (!commands) return std::move(commands).error();
  launched.link.commands = std::move(*commands);
  launched.link.generation = engine;
  launched.link.last_frame_at = Clock::now();
  return launched;
}

// One preparation of B under way.
struct Launch {
  Kind kind = Kind::Library;
  Generation engine;
  std::shared_ptr<Steps> steps;
  std::optional<EngineLink> link;
  Instant greeted, captured;
  bool capture_due = false;
  bool capture_sent = false;
  bool caught_up = false;
  std::optional<State> state;  // of B's last frame
};

// Starts the thread that launches `launch`'s engine and posts its link, then starts its reader,
// as the supervisor's preparation thread does.
Status start_preparation(const Launch& launch, const std::string& package, const std::vector<std::uint8_t>& key,
                         Sender<SupervisorEvent> events) {
  return platform::start_detached_thread([kind = launch.kind, engine = launch.engine, steps = launch.steps, package,
                                          key, events = std::move(events)]() mutable {
    steps->thread_started = Clock::now();
    auto launched = kind == Kind::Library ? launch_engine(package, engine, key, Fault::None)
                                          : launch_in_steps(kind, package, key, engine, *steps);
    if (kind == Kind::Library) steps->spawned = Clock::now();
    if (!launched) {
      (void)events.send(SupervisorEvent(StandbyLaunched{engine, std::move(launched).error()}));
      return;
    }
    platform::PipeEnd output = std::move(launched->output);
    if (!events.send(SupervisorEvent(StandbyLaunched{engine, std::move(launched->link)}))) return;
    if (auto reading = start_engine_reader(std::move(output), engine, events); !reading) {
      (void)events.send(SupervisorEvent(EngineMessage{engine, std::move(reading).error()}));
    }
  });
}

void print_launch(const Launch& launch, Instant ready) {
  const Steps& s = *launch.steps;
  const Kind k = launch.kind;
  sample(k, "thread_start", s.thread_started - s.requested);
  if (k == Kind::Library) {
    sample(k, "launch_call", s.spawned - s.thread_started);
  } else {
    sample(k, "verification", s.verified - s.thread_started);
    sample(k, "copy", s.copied - s.verified);
    sample(k, "digest", s.digested - s.copied);
    sample(k, "process_start", s.spawned - s.digested);
  }
  sample(k, "greeting", launch.greeted - s.spawned);
  sample(k, "to_greeting", launch.greeted - s.thread_started);
  sample(k, "tick_wait", launch.captured - launch.greeted);
  sample(k, "catch_up", ready - launch.captured);
  sample(k, "preparation", ready - s.requested);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "launch: %s\n", what.c_str());
  return 1;
}

// Launches engine A and makes it active at the initial state, its reader on `events`.
Result<EngineLink> start_active(const std::string& package, const std::vector<std::uint8_t>& key,
                                Sender<SupervisorEvent> events_tx, Receiver<SupervisorEvent>& events) {
  auto launched = launch_engine(package, kFirstGeneration, key, Fault::None);
  if (!launched) return std::move(launched).error();
  if (auto ok = start_engine_reader(std::move(launched->output), kFirstGeneration, std::move(events_tx)); !ok) {
    return std::move(ok).error();
  }
  auto event = events.recv_deadline(Clock::now() + 1s);
  const auto* message = event ? std::get_if<EngineMessage>(&*event) : nullptr;
  if (!message || !message->message || !greets_as(*message->message, Build::A)) return Error("no greeting from A");
  if (auto ok = send_to_engine(launched->link, Snapshot{State{}}); !ok) return std::move(ok).error();
  if (auto ok = send_to_engine(launched->link, Commit{0}); !ok) return std::move(ok).error();
  return std::move(launched->link);
}

}  // namespace

int run_launch(const std::string& package, const std::vector<std::uint8_t>& key, int runs) {
  auto [events_tx, events] = bounded_channel<SupervisorEvent>(kEventQueue);
  auto active = start_active(package, key, events_tx, events);
  if (!active) return fail("engine A: " + active.error().one_line());

  std::uint64_t journal_seq = 0;
  std::optional<State> active_state;
  std::optional<Launch> launch;
  std::uint32_t next_number = 1;
  int started = 0, idle_ticks = 0;
  const int total = runs * static_cast<int>(std::size(kKinds));
  Instant next_tick = Clock::now() + kTickPeriod;

  // B is ready once both engines' frames are at the journal's sequence (they must agree).
  auto ready_now = [&]() -> std::optional<std::string> {
    if (!launch || !launch->caught_up || !launch->state || !active_state) return std::nullopt;
    if (launch->state->seq != journal_seq || active_state->seq != journal_seq) return std::nullopt;
    if (*launch->state != *active_state) return std::string("B diverged from A");
    print_launch(*launch, Clock::now());
    std::fflush(stdout);
    const long fork_pid = launch->steps->fork_pid;
    launch.reset();  // B's link dropped: its input closed, its process (not the fork's) ended
    end_fork_started(fork_pid);
    return std::string();
  };

  for (;;) {
    if (Clock::now() >= next_tick) {
      next_tick += kTickPeriod;
      ++journal_seq;
      if (auto ok = send_to_engine(*active, Delta{journal_seq, Tick{}}); !ok) return fail("A: " + ok.error().one_line());
      if (launch) {
        if (Clock::now() - launch->steps->requested > kLaunchLimit) return fail("B not ready within 2 s");
        if (launch->caught_up) {
          if (auto ok = send_to_engine(*launch->link, Delta{journal_seq, Tick{}}); !ok) {
            return fail("B: " + ok.error().one_line());
          }
        }
        if (launch->capture_due) {
          if (auto ok = send_to_engine(*active, Capture{}); !ok) return fail("A: " + ok.error().one_line());
          launch->captured = Clock::now();
          launch->capture_due = false;
          launch->capture_sent = true;
        }
      } else if (++idle_ticks >= 3) {
        if (started == total) return 0;
        idle_ticks = 0;
        const Kind kind = kKinds[started % std::size(kKinds)];
        ++started;
        launch.emplace();
        launch->kind = kind;
        launch->engine = Generation{next_number++, Build::B};
        launch->steps = std::make_shared<Steps>();
        launch->steps->requested = Clock::now();
        if (auto ok = start_preparation(*launch, package, key, events_tx); !ok) return fail(ok.error().one_line());
      }
      continue;
    }
    auto event = events.recv_deadline(next_tick);
    if (!event) {
      if (event.error() == RecvFailure::Timeout) continue;
      return fail("event channel closed");
    }
    if (auto* launched = std::get_if<StandbyLaunched>(&*event)) {
      if (!launch || launched->of != launch->engine) continue;
      if (!launched->link) return fail(std::string(kind_name(launch->kind)) + ": " + launched->link.error().one_line());
      launch->link = std::move(*launched->link);
      continue;
    }
    auto* from = std::get_if<EngineMessage>(&*event);
    if (!from) continue;
    const bool is_active = from->from == kFirstGeneration;
    const bool is_standby = launch && from->from == launch->engine;
    if (!is_active && !is_standby) continue;  // a B of an earlier launch, ending
    if (!from->message) return fail(from->from.name() + ": " + from->message.error().one_line());
    const Message& message = *from->message;
    std::optional<std::string> outcome;
    if (const auto* frame = std::get_if<Frame>(&message)) {
      (is_active ? active_state : launch->state) = frame->state;
      outcome = ready_now();
    } else if (is_standby && std::holds_alternative<Hello>(message)) {
      if (!greets_as(message, Build::B)) return fail("B greets otherwise");
      launch->greeted = Clock::now();
      launch->capture_due = true;
    } else if (const auto* snapshot = std::get_if<Snapshot>(&message); snapshot && launch && launch->capture_sent) {
      std::vector<Message> catch_up{Snapshot{snapshot->state}};
      for (std::uint64_t seq = snapshot->state.seq + 1; seq <= journal_seq; ++seq) catch_up.emplace_back(Delta{seq, Tick{}});
      if (auto ok = send_batch_to_engine(*launch->link, std::move(catch_up)); !ok) return fail("B: " + ok.error().one_line());
      launch->capture_sent = false;
      launch->caught_up = true;
    }
    if (outcome && !outcome->empty()) return fail(*outcome);
  }
}

}  // namespace talo::bench
