// Runs chaos sessions (Linux): the real host in scenario mode over packages whose engines are
// the fault-injecting wrapper, one random plan per session, several sessions at a time, and
// checks how each one ends. Prints a table of outcomes by plan; exits with 1 when any session
// ended in a way the host must never end (a hang, a crash, an undocumented error, a lost or
// repeated action, an orphan engine, a leaked descriptor).
//
//   chaos_driver [--runs N] [--seed S] [--jobs J] [--work DIR] [--verbose]
//
// Session i uses seed S + i, so "--seed S+i --runs 1 --verbose" replays it alone.
#include <poll.h>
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
#include <string>
#include <thread>
#include <vector>

#include "chaos/chaos_plan.h"
#include "chaos/session_outcome.h"
#include "platform/testing/file_text.h"
#include "platform/testing/running_processes.h"
#include "platform/testing/started_program.h"

namespace talo::chaos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::testing::read_text;

constexpr auto kHangLimit = std::chrono::seconds(30);
constexpr auto kEngineGrace = std::chrono::seconds(1);

struct Options {
  std::uint64_t runs = 1000;
  std::uint64_t seed = 1;
  unsigned jobs = 8;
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
    else if (arg == "--runs" && has_value) o.runs = std::stoull(argv[++i]);
    else if (arg == "--seed" && has_value) o.seed = std::stoull(argv[++i]);
    else if (arg == "--jobs" && has_value) o.jobs = static_cast<unsigned>(std::max(1ull, std::stoull(argv[++i])));
    else if (arg == "--work" && has_value) o.work = argv[++i];
    else return std::nullopt;
  }
  o.work = fs::absolute(o.work);
  return o;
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

// One package directory and key per worker, sealed once; each session rewrites the plans.
class Slot {
 public:
  Slot(const Options& options, unsigned index)
      : options_(options), dir_(options.work / ("slot-" + std::to_string(index))), package_(dir_ / "package") {}

  bool prepare() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    for (const char* letter : {"A", "B"}) {
      fs::create_directories(package_ / letter);
      fs::copy_file(options_.wrapper, package_ / letter / "talo-engine");
      // The real engine lies inside the package too, so that the orphan scan finds it.
      fs::copy_file(options_.engines / letter / "talo-engine", real_engine(letter));
    }
    const std::string key = (dir_ / "package.key").string();
    const auto sealing = spawn({options_.host.string(), "--sceller", package_.string(), "--cle", key});
    const platform::ExitStatus sealed = sealing->wait();
    if (sealed.signaled || sealed.code != 0) {
      std::fprintf(stderr, "chaos: sealing %s failed:\n%s", package_.c_str(), read_text(dir_ / "host.err").c_str());
      return false;
    }
    return true;
  }

  SessionRun run(std::uint64_t seed) {
    SessionRun run;
    run.seed = seed;
    run.plan = draw_plan(seed, real_engine("A").string(), real_engine("B").string());
    for (const char* letter : {"A", "B"}) {
      for (const char* marker : {"fired", "leak", "engine.err"}) fs::remove(package_ / letter / marker);
      std::ofstream(package_ / letter / "chaos.plan") << plan_text(letter[0] == 'A' ? run.plan.a : run.plan.b);
    }
    const auto start = Clock::now();
    const auto host =
        spawn({options_.host.string(), "--paquet", package_.string(), "--cle", (dir_ / "package.key").string()});
    const auto exit = host->wait_for(kHangLimit);
    run.elapsed = Clock::now() - start;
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
      engine.fired = fs::exists(package_ / letter / "fired");
      engine.leak = read_text(package_ / letter / "leak");
      engine.err = read_text(package_ / letter / "engine.err");
    }
    run.orphans = collect_orphans(run.hung);
    return run;
  }

  // Keeps what a session left, for a look at a session that went wrong.
  void keep(const SessionRun& run) const {
    const fs::path to = options_.work / "kept" / ("seed-" + std::to_string(run.seed));
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    for (const char* file : {"host.out", "host.err"}) fs::copy_file(dir_ / file, to / file, ec);
    for (const char* letter : {"A", "B"})
      for (const char* file : {"chaos.plan", "fired", "leak", "engine.err"})
        fs::copy_file(package_ / letter / file, to / (std::string(letter) + "." + file), ec);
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

  // Engines still running from the package once the host has gone. A wrapper there was left
  // by the host; a real engine dies with its wrapper, so it is given a moment to go. All of
  // them are then killed, so that the next session starts clean.
  std::vector<std::string> collect_orphans(bool host_killed) {
    std::vector<std::string> orphans;
    const auto found = platform::testing::processes_running_from(package_.string());
    const auto grace = Clock::now() + kEngineGrace;
    for (long pid : found) {
      std::error_code ec;
      const std::string exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).string();
      const bool real = exe.ends_with(".real");
      if (real && wait_gone(pid, grace)) continue;
      if (!host_killed && !exe.empty()) orphans.push_back(exe.substr(package_.string().size() + 1) + " pid " + std::to_string(pid));
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      wait_gone(pid, Clock::now() + std::chrono::seconds(2));
    }
    return orphans;
  }

  const Options& options_;
  fs::path dir_;
  fs::path package_;
};

void print_run(const SessionRun& run, const Verdict& verdict) {
  std::printf("seed %llu: %s | A: %s%s | B: %s%s | %lld ms | %s%s%s\n", static_cast<unsigned long long>(run.seed),
              plan_row(run.plan).c_str(), describe(run.plan.a).c_str(), run.a.fired ? " (fired)" : "",
              describe(run.plan.b).c_str(), run.b.fired ? " (fired)" : "",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count()),
              verdict.outcome.c_str(), verdict.anomaly.empty() ? "" : " | ANOMALY: ", verdict.anomaly.c_str());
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
    std::fprintf(stderr, "usage: chaos_driver [--runs N] [--seed S] [--jobs J] [--work DIR] [--verbose]\n");
    return 2;
  }
  const unsigned jobs = static_cast<unsigned>(std::min<std::uint64_t>(options->jobs, std::max<std::uint64_t>(options->runs, 1)));
  std::vector<std::unique_ptr<Slot>> slots;
  for (unsigned i = 0; i < jobs; ++i) {
    slots.push_back(std::make_unique<Slot>(*options, i));
    if (!slots.back()->prepare()) return 2;
  }
  std::printf("chaos: %llu sessions from seed %llu, %u at a time\n", static_cast<unsigned long long>(options->runs),
              static_cast<unsigned long long>(options->seed), jobs);
  std::fflush(stdout);

  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  std::map<std::string, Row> rows;
  Row total;
  std::vector<std::pair<SessionRun, Verdict>> bad;
  std::vector<std::thread> workers;
  for (auto& slot : slots) {
    workers.emplace_back([&, s = slot.get()] {
      for (std::uint64_t i; (i = next++) < options->runs;) {
        SessionRun run = s->run(options->seed + i);
        const Verdict verdict = judge(run);
        if (!verdict.anomaly.empty()) s->keep(run);
        std::lock_guard guard(lock);
        for (Row* row : {&rows[plan_row(run.plan)], &total}) {
          ++row->runs;
          row->fired += run.a.fired || run.b.fired;
          ++(verdict.completed ? row->ok : row->failed);
          row->anomalies += !verdict.anomaly.empty();
          ++row->outcomes[verdict.anomaly.empty() ? verdict.outcome : "BAD " + verdict.anomaly];
        }
        if (options->verbose) print_run(run, verdict);
        if (!verdict.anomaly.empty()) bad.emplace_back(std::move(run), verdict);
      }
    });
  }
  for (auto& w : workers) w.join();

  print_table(rows, total);
  std::sort(bad.begin(), bad.end(), [](const auto& x, const auto& y) { return x.first.seed < y.first.seed; });
  if (!bad.empty()) std::printf("\n%zu sessions went wrong (outputs kept in %s):\n", bad.size(), (options->work / "kept").c_str());
  for (const auto& [run, verdict] : bad) print_run(run, verdict);
  return bad.empty() ? 0 : 1;
}
