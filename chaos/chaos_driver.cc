// Runs chaos sessions (Linux): the real host in scenario mode over packages whose engines are
// the fault-injecting wrapper, random plans per session, several sessions at a time, and checks
// how each one ends. A share of the sessions make several handovers (--releves N, N from 2 to
// 8, with --relire-cle in half of them), each launch of an engine with a plan of its own. In
// some sessions the driver ends the host itself, by SIGKILL, SIGTERM or SIGINT at a random
// moment. Prints a table of outcomes by plan; exits with 1 when any session ended in a way the
// host must never end (a hang, a crash, an undocumented error, a lost or repeated action, a
// wrong acknowledgement, a count of handovers that does not add up, a leaked descriptor, any
// process of the package still running 100 ms after the host's end).
//
//   chaos_driver [--runs N] [--seed S] [--jobs J] [--host-kills P] [--releves-share P]
//                [--releves N] [--launch-faults P] [--window] [--work DIR] [--verbose]
//
// --jobs: sessions at a time (default: the cores this process may use).
// --host-kills: the share of sessions, in percent, whose host the driver ends (default 20).
// --releves-share: the share of scenario sessions, in percent, of several handovers (default
// 33; 100 makes them all so). --releves N: every scenario session makes N handovers (1: one, as
// without --releves). --launch-faults: the share of launches, in percent, with a fault in a
// session of several handovers (default 20).
// --window: window sessions instead, each under an Xvfb of its worker's own, clicked twice at
// random moments (the first click brings B up) and ended by the driver at a random moment.
//
// Session i uses seed S + i, so "--seed S+i --runs 1 --verbose" (with the same share options)
// replays it alone.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "chaos/chaos_plan.h"
#include "chaos/session_outcome.h"
#include "platform/testing/file_text.h"
#include "platform/testing/running_processes.h"
#include "platform/testing/started_program.h"
#include "platform/testing/x11_test_support.h"

namespace talo::chaos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::testing::read_text;

// The cores this process may run on (its affinity mask, as nproc counts them): the default
// number of sessions at a time, so that a small machine is not oversubscribed.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return 1;
}

// Every process of the package must be gone this long after the host's end.
constexpr auto kLeftAfter = std::chrono::milliseconds(100);
constexpr auto kWindowPatience = std::chrono::seconds(10);

struct Options {
  std::uint64_t runs = 1000;
  std::uint64_t seed = 1;
  unsigned jobs = usable_cores();
  std::uint32_t host_kills = 20;
  SessionDraw draw;
  bool window = false;
  fs::path work = TALO_CHAOS_WORK;
  fs::path host = TALO_HOST;
  fs::path engines = TALO_PACKAGE_DIR;
  fs::path wrapper = TALO_CHAOS_ENGINE;
  bool verbose = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--verbose") o.verbose = true;
    else if (arg == "--window") o.window = true;
    else if (arg == "--runs" && has_value) o.runs = std::stoull(argv[++i]);
    else if (arg == "--seed" && has_value) o.seed = std::stoull(argv[++i]);
    else if (arg == "--jobs" && has_value) o.jobs = static_cast<unsigned>(std::max(1ull, std::stoull(argv[++i])));
    else if (arg == "--host-kills" && has_value)
      o.host_kills = static_cast<std::uint32_t>(std::min(100ull, std::stoull(argv[++i])));
    else if (arg == "--releves-share" && has_value)
      o.draw.several_percent = static_cast<std::uint32_t>(std::min(100ull, std::stoull(argv[++i])));
    else if (arg == "--launch-faults" && has_value)
      o.draw.launch_fault_percent = static_cast<std::uint32_t>(std::min(100ull, std::stoull(argv[++i])));
    else if (arg == "--releves" && has_value) {
      const auto n = std::stoull(argv[++i]);
      if (n < 1 || n > 100) return std::nullopt;
      o.draw.forced_handovers = static_cast<std::uint32_t>(n);
    } else if (arg == "--work" && has_value) o.work = argv[++i];
    else return std::nullopt;
  }
  o.work = fs::absolute(o.work);
  return o;
}

int signal_number(HostEnd end) {
  switch (end) {
    case HostEnd::Kill: return SIGKILL;
    case HostEnd::Terminate: return SIGTERM;
    case HostEnd::Interrupt: return SIGINT;
    default: return 0;
  }
}

// Waits for a process that is not necessarily our child to be gone, at most until `deadline`.
bool wait_gone(long pid, Clock::time_point deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return true;  // already gone
  bool gone = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    gone = r > 0;
    break;
  }
  ::close(fd);
  return gone;
}

std::chrono::milliseconds until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  return std::max(std::chrono::milliseconds(0), left);
}

// The program name a process was started with, the first word of its command line.
std::string program_name(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string name;
  std::getline(in, name, '\0');
  return name;
}

// One package directory and key per worker, sealed once; each session rewrites the plans. A
// window worker has its X server too.
class Slot {
 public:
  Slot(const Options& options, unsigned index)
      : options_(options), dir_(options.work / ("slot-" + std::to_string(index))), package_(dir_ / "package") {}

  ~Slot() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  bool prepare() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    for (const char* letter : {"A", "B"}) {
      fs::create_directories(package_ / letter);
      fs::copy_file(options_.wrapper, package_ / letter / "talo-engine");
      // The real engine lies inside the package too, so that the scan for what is left finds it.
      fs::copy_file(options_.engines / letter / "talo-engine", real_engine(letter));
    }
    const std::string key = (dir_ / "package.key").string();
    const auto sealing = spawn({options_.host.string(), "--sceller", package_.string(), "--cle", key});
    const platform::ExitStatus sealed = sealing->wait();
    if (sealed.signaled || sealed.code != 0) {
      std::fprintf(stderr, "chaos: sealing %s failed:\n%s", package_.c_str(), read_text(dir_ / "host.err").c_str());
      return false;
    }
    if (options_.window) {
      screen_ = std::make_unique<platform::testing::VirtualScreen>();
      if (!screen_->started() || (display_ = XOpenDisplay(screen_->name().c_str())) == nullptr) {
        std::fprintf(stderr, "chaos: no X server for %s\n", dir_.c_str());
        return false;
      }
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    return true;
  }

  SessionRun run(std::uint64_t seed) {
    SessionRun run;
    run.seed = seed;
    // A window session has the one handover of its first click.
    SessionDraw how = options_.draw;
    if (options_.window) how.forced_handovers = 1;
    run.plan = draw_session_plan(seed, how, real_engine("A").string(), real_engine("B").string());
    for (const char* letter : {"A", "B"}) {
      const fs::path dir = package_ / letter;
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("chaos.plan")) fs::remove(entry.path());
      }
      for (const char* marker : {"fired", "leak", "engine.err", "launches"}) fs::remove(dir / marker);
      // Launches beyond the plans drawn have none; each one drawn has its file.
      std::ofstream(dir / "chaos.plan") << plan_text(run.plan.launch_plan(letter[0], 0));
      const auto& launches = letter[0] == 'A' ? run.plan.a : run.plan.b;
      for (std::size_t i = 0; i < launches.size(); ++i) {
        std::ofstream(dir / ("chaos.plan." + std::to_string(i + 1))) << plan_text(launches[i]);
      }
    }
    std::vector<std::string> args{options_.host.string(), "--paquet", package_.string(), "--cle",
                                  (dir_ / "package.key").string()};
    if (run.plan.several()) {
      args.insert(args.end(), {"--releves", std::to_string(run.plan.handovers)});
      if (run.plan.reread_key) args.push_back("--relire-cle");
    }
    const auto start = Clock::now();
    std::optional<platform::ExitStatus> exit;
    std::unique_ptr<platform::testing::StartedProgram> host;
    HostKill kill;
    if (options_.window) {
      const WindowPlan plan = draw_window_plan(seed);
      kill = plan.kill;
      args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + screen_->name()});
      args.push_back("--window");
      host = spawn(args);
      exit = click_then_wait(*host, plan, run);
    } else {
      kill = draw_host_kill(seed, options_.host_kills, run.plan.handovers);
      host = spawn(args);
      if (kill.end != HostEnd::Itself) exit = host->wait_for(std::chrono::milliseconds(kill.at_ms));
    }
    if (!exit && kill.end != HostEnd::Itself) {
      run.running_at_signal = engines_running();
      run.sent_signal = signal_number(kill.end);
      run.sent_signal_name = host_end_name(kill.end);
      run.sent_at = Clock::now() - start;
      host->signal(run.sent_signal);
    }
    if (!exit) exit = host->wait_for(hang_limit(run.plan.handovers));
    const auto ended = Clock::now();
    run.elapsed = ended - start;
    if (exit) {
      if (exit->signaled) run.signal = static_cast<int>(exit->code);
      else run.exit_code = static_cast<int>(exit->code);
    } else {
      run.hung = true;
      host->kill();
    }
    run.out = read_text(dir_ / "host.out");
    run.err = read_text(dir_ / "host.err");
    for (const char* letter : {"A", "B"}) {
      auto& engine = letter[0] == 'A' ? run.a : run.b;
      engine.fired_text = read_text(package_ / letter / "fired");
      engine.fired = fs::exists(package_ / letter / "fired");
      engine.launches = static_cast<unsigned>(std::strtoul(read_text(package_ / letter / "launches").c_str(), nullptr, 10));
      engine.leak = read_text(package_ / letter / "leak");
      engine.err = read_text(package_ / letter / "engine.err");
    }
    run.left = left_after(run.hung ? Clock::now() : ended);
    return run;
  }

  // Keeps what a session left, for a look at a session that went wrong.
  void keep(const SessionRun& run) const {
    const fs::path to = options_.work / "kept" / ("seed-" + std::to_string(run.seed));
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    for (const char* file : {"host.out", "host.err"}) fs::copy_file(dir_ / file, to / file, ec);
    for (const char* letter : {"A", "B"}) {
      for (const auto& entry : fs::directory_iterator(package_ / letter, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("chaos.plan") || name == "fired" || name == "leak" || name == "engine.err" || name == "launches")
          fs::copy_file(entry.path(), to / (std::string(letter) + "." + name), ec);
      }
    }
  }

 private:
  fs::path real_engine(const char* letter) const { return package_ / letter / "talo-engine.real"; }

  // Starts the host with its output and error in files of the slot and no input.
  std::unique_ptr<platform::testing::StartedProgram> spawn(const std::vector<std::string>& args) {
    auto host = std::make_unique<platform::testing::StartedProgram>(args, dir_ / "host.out", dir_ / "host.err");
    if (!host->started()) {
      std::perror("chaos: posix_spawn");
      std::exit(2);
    }
    return host;
  }

  // Waits for the session's window, clicks it as planned and waits until the planned end; the
  // host's exit, if it came first.
  std::optional<platform::ExitStatus> click_then_wait(platform::testing::StartedProgram& host, const WindowPlan& plan,
                                                      SessionRun& run) {
    Window window = 0;
    for (const auto deadline = Clock::now() + kWindowPatience; window == 0 && Clock::now() < deadline;) {
      if (auto exit = host.wait_for(std::chrono::milliseconds(0))) return exit;
      window = platform::testing::wait_for_mapped_window(display_, std::chrono::milliseconds(20));
    }
    const auto shown = Clock::now();
    // A host that still runs without its window is ended all the same.
    run.no_window = window == 0;
    if (window == 0) return std::nullopt;
    for (const std::uint32_t at : plan.clicks_ms) {
      const auto click = shown + std::chrono::milliseconds(at);
      if (click >= shown + std::chrono::milliseconds(plan.kill.at_ms)) break;
      if (auto exit = host.wait_for(until(click))) return exit;
      platform::testing::send_button_press(display_, window, Button1, 360, 380);
    }
    return host.wait_for(until(shown + std::chrono::milliseconds(plan.kill.at_ms)));
  }

  // Which engines run from the package: "A", "B", "A+B", or "" for none.
  std::string engines_running() const {
    bool a = false, b = false;
    for (long pid : platform::testing::processes_running_from(package_.string())) {
      const std::string name = program_name(pid);
      a |= name == (package_ / "A" / "talo-engine").string();
      b |= name == (package_ / "B" / "talo-engine").string();
    }
    return a && b ? "A+B" : a ? "A" : b ? "B" : "";
  }

  // The processes of the package (wrappers and real engines) still running 100 ms after the
  // host's end, which are then killed, so that the next session starts clean.
  std::vector<std::string> left_after(Clock::time_point host_end) {
    std::this_thread::sleep_until(host_end + kLeftAfter);
    const auto found = platform::testing::processes_running_from(package_.string());
    // All named before any is killed: a real engine dies with its wrapper.
    std::vector<std::string> left;
    for (long pid : found) {
      std::error_code ec;
      const std::string exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).string();
      std::string name = exe.rfind(package_.string(), 0) == 0 ? exe : program_name(pid);
      if (name.rfind(package_.string(), 0) == 0) name = name.substr(package_.string().size() + 1);
      // Named without its pid, so that the table counts alike ones together.
      left.push_back(name.empty() ? "a process that ended as it was found" : name);
    }
    for (long pid : found) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (long pid : found) wait_gone(pid, Clock::now() + std::chrono::seconds(2));
    return left;
  }

  const Options& options_;
  fs::path dir_;
  fs::path package_;
  std::unique_ptr<platform::testing::VirtualScreen> screen_;
  Display* display_ = nullptr;
};

// The faults that fired in a session, "A2: kill out Frame#3; B1: slow 400ms", from the lines
// "launch N: fault" that each build's launches left.
std::string fired_faults(const SessionRun& run) {
  std::string text;
  for (const auto& [letter, engine] : {std::pair{"A", &run.a}, std::pair{"B", &run.b}}) {
    std::istringstream lines(engine->fired_text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("launch ")) line = letter + line.substr(7);
      text += (text.empty() ? "" : "; ") + line;
    }
  }
  return text;
}

// A session of one handover falls in the row of its plan; one of several, whose launches draw
// faults of every kind, in the row of the kinds of fault that fired: "releves none fired",
// "releves kill", "releves mixed"; a host that the driver ended, in the row of its signal.
std::string row_of(const SessionRun& run) {
  if (run.sent_signal != 0) return (run.plan.several() ? "releves host " : "host ") + run.sent_signal_name;
  if (!run.plan.several()) return plan_row(run.plan);
  std::string kind;
  std::istringstream faults(fired_faults(run));
  for (std::string fault; std::getline(faults >> std::ws, fault, ';');) {
    const auto colon = fault.find(": ");
    const std::string name = fault.substr(colon + 2, fault.find(' ', colon + 2) - colon - 2);
    kind = kind.empty() || kind == name ? name : "mixed";
  }
  return "releves " + (kind.empty() ? std::string("none fired") : kind);
}

void print_run(const SessionRun& run, const Verdict& verdict) {
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const std::string sent =
      run.sent_signal != 0 ? " | " + run.sent_signal_name + " at " + std::to_string(ms(run.sent_at)) + " ms" : "";
  std::string plans;
  if (run.plan.several()) {
    plans = format_text("--releves {}{} | {}", run.plan.handovers, run.plan.reread_key ? " --relire-cle" : "",
                        describe(run.plan));
    if (const std::string fired = fired_faults(run); !fired.empty()) plans += " | fired: " + fired;
    plans += format_text(" | launches A {}, B {}", run.a.launches, run.b.launches);
  } else {
    plans = format_text("A: {}{} | B: {}{}", describe(run.plan.launch_plan('A', 1)), run.a.fired ? " (fired)" : "",
                        describe(run.plan.launch_plan('B', 1)), run.b.fired ? " (fired)" : "");
  }
  std::printf("seed %llu: %s | %s%s | %lld ms | %s%s%s\n", static_cast<unsigned long long>(run.seed),
              plan_row(run.plan).c_str(), plans.c_str(), sent.c_str(), ms(run.elapsed), verdict.outcome.c_str(),
              verdict.anomaly.empty() ? "" : " | ANOMALY: ", verdict.anomaly.c_str());
}

struct Row {
  unsigned runs = 0, fired = 0, ok = 0, failed = 0, anomalies = 0;
  std::map<std::string, unsigned> outcomes;
};

void print_table(const std::map<std::string, Row>& rows, const Row& total) {
  std::printf("\n%-22s %5s %5s %5s %5s %5s  %s\n", "plan", "runs", "fired", "ok", "error", "BAD", "outcomes");
  auto line = [](const std::string& name, const Row& row) {
    std::vector<std::pair<std::string, unsigned>> outcomes(row.outcomes.begin(), row.outcomes.end());
    std::stable_sort(outcomes.begin(), outcomes.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::printf("%-22s %5u %5u %5u %5u %5u ", name.c_str(), row.runs, row.fired, row.ok, row.failed, row.anomalies);
    const char* sep = " ";
    for (const auto& [outcome, n] : outcomes) {
      std::printf("%s%u× %s", sep, n, outcome.c_str());
      sep = "; ";
    }
    std::printf("\n");
  };
  for (const auto& [name, row] : rows) line(name, row);
  line("all", total);
}

}  // namespace
}  // namespace talo::chaos

int main(int argc, char** argv) {
  using namespace talo::chaos;
  ::signal(SIGPIPE, SIG_IGN);
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: chaos_driver [--runs N] [--seed S] [--jobs J] [--host-kills P] [--releves-share P] "
                 "[--releves N] [--launch-faults P] [--window] [--work DIR] [--verbose]\n");
    return 2;
  }
  // Each window worker talks to its own X server from its own thread.
  if (options->window) XInitThreads();
  const unsigned jobs = static_cast<unsigned>(std::min<std::uint64_t>(options->jobs, std::max<std::uint64_t>(options->runs, 1)));
  std::vector<std::unique_ptr<Slot>> slots;
  for (unsigned i = 0; i < jobs; ++i) {
    slots.push_back(std::make_unique<Slot>(*options, i));
    if (!slots.back()->prepare()) return 2;
  }
  std::printf("chaos: %llu %s sessions from seed %llu, %u at a time\n", static_cast<unsigned long long>(options->runs),
              options->window ? "window" : "scenario", static_cast<unsigned long long>(options->seed), jobs);
  std::fflush(stdout);

  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  std::map<std::string, Row> rows;
  Row total;
  unsigned ended_by_driver = 0, sessions_with_left = 0, processes_left = 0;
  unsigned several = 0, several_completed = 0, handovers_started = 0, handovers_completed = 0;
  std::vector<std::pair<SessionRun, Verdict>> bad;
  std::vector<std::thread> workers;
  for (auto& slot : slots) {
    workers.emplace_back([&, s = slot.get()] {
      for (std::uint64_t i; (i = next++) < options->runs;) {
        SessionRun run = s->run(options->seed + i);
        const Verdict verdict = judge(run);
        if (!verdict.anomaly.empty()) s->keep(run);
        std::lock_guard guard(lock);
        for (Row* row : {&rows[row_of(run)], &total}) {
          ++row->runs;
          row->fired += run.a.fired || run.b.fired;
          ++(verdict.completed ? row->ok : row->failed);
          row->anomalies += !verdict.anomaly.empty();
          ++row->outcomes[verdict.anomaly.empty() ? verdict.outcome : "BAD " + verdict.anomaly];
        }
        ended_by_driver += run.sent_signal != 0;
        if (run.plan.several()) {
          ++several;
          several_completed += verdict.completed;
          handovers_started += verdict.handovers_started;
          handovers_completed += verdict.handovers_completed;
        }
        sessions_with_left += !run.left.empty();
        processes_left += static_cast<unsigned>(run.left.size());
        if (options->verbose) print_run(run, verdict);
        if (!verdict.anomaly.empty()) bad.emplace_back(std::move(run), verdict);
      }
    });
  }
  for (auto& w : workers) w.join();

  print_table(rows, total);
  std::printf("\nhosts ended by the driver: %u; processes of the package left 100 ms after the host's end: %u, "
              "in %u sessions\n",
              ended_by_driver, processes_left, sessions_with_left);
  if (several != 0) {
    std::printf("sessions of several handovers: %u, %u of them completed, with %u handovers started and %u completed\n",
                several, several_completed, handovers_started, handovers_completed);
  }
  std::sort(bad.begin(), bad.end(), [](const auto& x, const auto& y) { return x.first.seed < y.first.seed; });
  if (!bad.empty()) std::printf("\n%zu sessions went wrong (outputs kept in %s):\n", bad.size(), (options->work / "kept").c_str());
  for (const auto& [run, verdict] : bad) print_run(run, verdict);
  return bad.empty() ? 0 : 1;
}
