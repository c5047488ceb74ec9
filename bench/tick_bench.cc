// The tick's wait and the cost of the host's hand-offs, outside the product. Prints one
// "name value" line per sample, for the harness (bench/run_bench) to sum up.
//
//   tick_bench gaps ROUNDS TICKS [quiet|busy] [WAY…]
//                                  ROUNDS rounds of: each way of waiting for the tick in turn
//                                  (the order rotating), on the quiet machine and then with a
//                                  busy loop on every core; each a session of TICKS ticks of the
//                                  supervisor's loop shape (wait on a channel with a deadline,
//                                  Tick through a pipe to a child standing for the engine, its
//                                  64 KiB answer read by a reader thread and sent back on the
//                                  channel). Per session: its largest gap between answers and
//                                  this process's CPU per tick; per condition the machine's idle
//                                  share. The ways: plain (a wait on the channel until the tick),
//                                  slack (the same without timer slack), spin200 and spin1000
//                                  (without slack, asleep until 200 µs or 1 ms before the tick,
//                                  then watching the channel), slice (without slack, the chain's
//                                  threads and the child asking for the shortest slice), and
//                                  slice_spin200. Named ways and a condition limit the run.
//   tick_bench floor SECONDS       the hand-offs of the host's steady window session and
//                                  nothing else: the supervisor waits for the tick, writes a
//                                  Tick to the engine stand-in's pipe, the reader takes the
//                                  answer and sends it to the supervisor, which hands it to the
//                                  relay, which wakes the window; the window asks a server
//                                  stand-in to paint and is woken by its completion. No picture
//                                  is copied. The host side's CPU and wake-ups per frame, from
//                                  /proc/self/task, over the steady stretch; the idle share.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "platform/runtime.h"
#include "platform/tick_wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talo::RecvFailure;

constexpr auto kTick = 16ms;
constexpr std::size_t kPicture = 65536;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die("write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// False at the end of the input (a socket's peer gone counts as one).
bool read_all(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ECONNRESET) return false;
    if (r < 0) die("read");
    if (r == 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Idle share of the whole machine from /proc/stat: "idle total" in clock ticks.
std::pair<long long, long long> cpu_idle() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  long long v[8] = {};
  in >> cpu;
  for (auto& x : v) in >> x;
  long long total = 0;
  for (auto x : v) total += x;
  return {v[3] + v[4], total};
}

double idle_share(std::pair<long long, long long> a, std::pair<long long, long long> b) {
  const long long t = b.second - a.second;
  return t > 0 ? 100.0 * static_cast<double>(b.first - a.first) / static_cast<double>(t) : 0;
}

double process_cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// --- gaps: one session of the loop under one way of waiting
struct Answer {
  Clock::time_point at;
};

struct GapSample {
  Clock::duration max_gap{};
  double cpu_per_tick_us = 0;
};

enum class Way { Plain, Slack, Spin200, Spin1000, Slice, SliceSpin200 };
constexpr Way kWays[] = {Way::Plain, Way::Slack, Way::Spin200, Way::Spin1000, Way::Slice, Way::SliceSpin200};
const char* way_name(Way w) {
  switch (w) {
    case Way::Plain: return "plain";
    case Way::Slack: return "slack";
    case Way::Spin200: return "spin200";
    case Way::Spin1000: return "spin1000";
    case Way::Slice: return "slice";
    case Way::SliceSpin200: return "slice_spin200";
  }
  return "?";
}

bool short_slice(Way w) { return w == Way::Slice || w == Way::SliceSpin200; }

// Asks the scheduler for a short slice for the calling thread (its class and nice kept), which
// lets it preempt a busy thread at its wake-up rather than at the end of that thread's slice.
void request_short_slice() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = ::getpriority(PRIO_PROCESS, 0);
  attr.runtime = 100'000;  // ns, the least the scheduler takes
  if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) die("sched_setattr");
}

// A child process that answers every byte on `in` with `answer` bytes on `out`, until its input
// ends. Forked while the caller has no other thread, so that the child may use what it likes.
// It keeps no other descriptor, so that the ends it does not use close when the parent's do.
pid_t start_answerer(int in, int out, std::size_t answer, void (*setup)() = nullptr) {
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid > 0) return pid;
  if (setup) setup();
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != in && fd != out) ::close(fd);
  }
  std::vector<char> buf(answer, 7);
  char c;
  while (read_all(in, &c, 1)) write_all(out, buf.data(), buf.size());
  ::_exit(0);
}

// Sleeps until `spin` before the deadline, then keeps taking what arrives without sleeping until
// the deadline itself: the thread is on a core when the tick falls, at the price of the spin.
template <class T>
talo::Expected<T, RecvFailure> recv_spinning(talo::Receiver<T>& rx, Clock::time_point deadline,
                                             std::chrono::microseconds spin) {
  if (Clock::now() < deadline - spin) {
    auto received = rx.recv_deadline(deadline - spin);
    if (received || received.error() != RecvFailure::Timeout) return received;
  }
  for (;;) {
    auto received = rx.try_recv();
    if (received || received.error() == RecvFailure::Closed) return received;
    if (Clock::now() >= deadline) return RecvFailure::Timeout;
    __builtin_ia32_pause();
  }
}

talo::Expected<Answer, RecvFailure> wait_for(Way way, talo::Receiver<Answer>& rx, Clock::time_point deadline) {
  switch (way) {
    case Way::Plain:
    case Way::Slack: return rx.recv_deadline(deadline);
    case Way::Spin200: return recv_spinning(rx, deadline, 200us);
    case Way::Slice: return rx.recv_deadline(deadline);
    case Way::Spin1000: return recv_spinning(rx, deadline, 1000us);
    case Way::SliceSpin200: return recv_spinning(rx, deadline, 200us);
  }
  return RecvFailure::Closed;
}

GapSample run_gap_session(Way way, int ticks) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) die("pipe2");
  const pid_t child = start_answerer(to_child[0], from_child[1], kPicture, short_slice(way) ? request_short_slice : nullptr);
  ::close(to_child[0]);
  ::close(from_child[1]);

  GapSample sample;
  auto [tx, rx] = talo::bounded_channel<Answer>(64);
  std::thread reader([fd = from_child[0], tx = std::move(tx), way]() mutable {
    if (short_slice(way)) request_short_slice();
    std::vector<char> buf(kPicture);
    while (read_all(fd, buf.data(), buf.size())) {
      if (!tx.send(Answer{Clock::now()})) return;
    }
  });
  std::thread supervisor([&, way] {
    if (way != Way::Plain) talo::platform::prepare_tick_thread();
    if (short_slice(way)) request_short_slice();
    const double cpu0 = process_cpu_us();
    std::optional<Clock::time_point> last;
    int answers = 0, sent = 0;
    Clock::time_point next_tick = Clock::now();
    while (answers < ticks) {
      Clock::time_point now = Clock::now();
      auto got = now < next_tick ? wait_for(way, rx, next_tick) : rx.try_recv();
      if (got) {
        if (last) sample.max_gap = std::max(sample.max_gap, got->at - *last);
        last = got->at;
        ++answers;
      } else if (got.error() == RecvFailure::Closed) {
        break;
      }
      now = Clock::now();
      if (now < next_tick) continue;
      next_tick = std::max(next_tick + kTick, now);
      if (sent < ticks) {
        const char c = 1;
        write_all(to_child[1], &c, 1);
        ++sent;
      }
    }
    sample.cpu_per_tick_us = (process_cpu_us() - cpu0) / ticks;
  });
  supervisor.join();
  ::close(to_child[1]);
  reader.join();
  ::close(from_child[0]);
  ::waitpid(child, nullptr, 0);
  return sample;
}

std::vector<pid_t> start_busy_loops() {
  std::vector<pid_t> loops;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < cores; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // none outlives this program
      for (;;) asm volatile("" ::: "memory");
    }
    loops.push_back(pid);
  }
  return loops;
}

void stop(std::vector<pid_t>& pids) {
  for (pid_t p : pids) ::kill(p, SIGKILL);
  for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  pids.clear();
}

int gaps(int rounds, int ticks, const std::vector<std::string>& names) {
  const char* conditions[] = {"quiet", "busy"};
  std::pair<long long, long long> idle_sum[2] = {};
  std::vector<Way> ways;
  for (Way w : kWays) {
    if (names.empty() || std::find(names.begin(), names.end(), way_name(w)) != names.end()) ways.push_back(w);
  }
  const bool only_busy = std::find(names.begin(), names.end(), "busy") != names.end();
  const bool only_quiet = std::find(names.begin(), names.end(), "quiet") != names.end();
  if (ways.empty()) ways.assign(std::begin(kWays), std::end(kWays));
  const int n = static_cast<int>(ways.size());
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < 2; ++c) {
      if ((c == 0 && only_busy) || (c == 1 && only_quiet)) continue;
      std::vector<pid_t> loops;
      if (c == 1) loops = start_busy_loops();
      const auto i0 = cpu_idle();
      for (int k = 0; k < n; ++k) {
        const Way way = ways[static_cast<std::size_t>((r + k) % n)];
        const GapSample s = run_gap_session(way, ticks);
        std::printf("tick_%s_%s_max_gap_us %.1f\n", conditions[c], way_name(way),
                    std::chrono::duration<double, std::micro>(s.max_gap).count());
        std::printf("tick_%s_%s_cpu_per_tick_us %.2f\n", conditions[c], way_name(way), s.cpu_per_tick_us);
      }
      const auto i1 = cpu_idle();
      idle_sum[c].first += i1.first - i0.first;
      idle_sum[c].second += i1.second - i0.second;
      stop(loops);
    }
    std::fflush(stdout);
  }
  for (int c = 0; c < 2; ++c) {
    std::printf("tick_%s_idle_pct %.1f\n", conditions[c], idle_share({0, 0}, idle_sum[c]));
  }
  return 0;
}

// --- floor: the host's hand-offs per frame with nothing else

struct TaskCounters {
  unsigned long long run_ns = 0;
  unsigned long long switches = 0;  // voluntary: the thread waited and was woken
};

TaskCounters self_tasks() {
  TaskCounters sum;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) die("/proc/self/task");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream sched(base + "/schedstat");
    unsigned long long run = 0;
    sched >> run;
    sum.run_ns += run;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum.switches += std::stoull(line.substr(24));
    }
  }
  ::closedir(dir);
  return sum;
}

struct FloorShared {
  std::mutex slot_mu;
  std::optional<int> slot;  // stands for the newest picture, which is never copied
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> frames{0};
};

int floor_run(int seconds) {
  int to_engine[2], from_engine[2], server[2], wake[2];
  if (::pipe2(to_engine, O_CLOEXEC) != 0 || ::pipe2(from_engine, O_CLOEXEC) != 0) die("pipe2");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, server) != 0) die("socketpair");
  if (::pipe2(wake, O_CLOEXEC) != 0) die("pipe2");
  // The engine answers a Tick with a frame's header-sized message; the server answers a paint
  // request with its completion.
  const pid_t engine = start_answerer(to_engine[0], from_engine[1], 16, talo::platform::join_frame_chain);
  const pid_t xserver = start_answerer(server[1], server[1], 1);
  ::close(to_engine[0]);
  ::close(from_engine[1]);
  ::close(server[1]);

  FloorShared shared;
  auto [events_tx, events_rx] = talo::bounded_channel<int>(64);
  auto [frames_tx, frames_rx] = talo::unbounded_channel<int>();

  // The threads of the frame chain join it as the host's do.
  std::thread reader([fd = from_engine[0], tx = std::move(events_tx)]() mutable {
    talo::platform::join_frame_chain();
    char buf[16];
    while (read_all(fd, buf, sizeof buf)) {
      if (!tx.send(1)) return;
    }
  });
  std::thread relay([&shared, wake_fd = wake[1], rx = std::move(frames_rx)]() mutable {
    bool notified = false;
    while (!shared.stop.load()) {
      auto f = rx.recv_timeout(50ms);
      if (!f) {
        if (f.error() == RecvFailure::Timeout) continue;
        return;
      }
      bool had_one;
      {
        std::lock_guard lock(shared.slot_mu);
        had_one = shared.slot.has_value();
        shared.slot = *f;
      }
      if (!had_one || !notified) {
        const char c = 1;
        notified = ::write(wake_fd, &c, 1) == 1;
      }
    }
  });
  std::thread supervisor([&, tx = std::move(frames_tx), rx = std::move(events_rx)]() mutable {
    talo::platform::join_frame_chain();
    talo::platform::prepare_tick_thread();
    Clock::time_point next_tick = Clock::now();
    while (!shared.stop.load()) {
      Clock::time_point now = Clock::now();
      auto got = now < next_tick ? rx.recv_deadline(next_tick) : rx.try_recv();
      if (got) {
        (void)tx.send(*got);
      } else if (got.error() == RecvFailure::Closed) {
        return;
      }
      now = Clock::now();
      if (now < next_tick) continue;
      next_tick = std::max(next_tick + kTick, now);
      const char c = 1;
      write_all(to_engine[1], &c, 1);
    }
  });

  // The window: woken by the relay's post and by the server's completion of its paint.
  const auto steady_from = Clock::now() + 1s;
  const auto end = steady_from + std::chrono::seconds(seconds);
  std::optional<TaskCounters> start;
  std::pair<long long, long long> idle0{};
  unsigned long long frames0 = 0;
  TaskCounters last{};
  std::pair<long long, long long> idle1{};
  unsigned long long frames1 = 0;
  for (;;) {
    pollfd fds[] = {{server[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) die("poll");
    if (fds[1].revents & POLLIN) {
      char posts[64];
      if (::read(wake[0], posts, sizeof posts) < 0 && errno != EAGAIN && errno != EINTR) die("read");
      std::optional<int> taken;
      {
        std::lock_guard lock(shared.slot_mu);
        taken.swap(shared.slot);
      }
      if (taken) {
        const char c = 1;
        write_all(server[0], &c, 1);
      }
    }
    if (fds[0].revents & POLLIN) {
      char done;
      if (!read_all(server[0], &done, 1)) break;
      shared.frames.fetch_add(1);
    }
    const auto now = Clock::now();
    if (!start && now >= steady_from) {
      start = self_tasks();
      idle0 = cpu_idle();
      frames0 = shared.frames.load();
    }
    if (now >= end) {
      last = self_tasks();
      idle1 = cpu_idle();
      frames1 = shared.frames.load();
      break;
    }
  }
  shared.stop.store(true);
  supervisor.join();
  ::close(to_engine[1]);
  reader.join();
  relay.join();
  ::close(server[0]);
  ::waitpid(engine, nullptr, 0);
  ::waitpid(xserver, nullptr, 0);
  const double frames = static_cast<double>(std::max<unsigned long long>(frames1 - frames0, 1));
  std::printf("floor_frames %.0f\n", frames);
  std::printf("floor_host_cpu_per_frame_us %.2f\n", static_cast<double>(last.run_ns - start->run_ns) / 1000 / frames);
  std::printf("floor_host_wakeups_per_frame %.2f\n", static_cast<double>(last.switches - start->switches) / frames);
  std::printf("floor_idle_pct %.1f\n", idle_share(idle0, idle1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gaps" && argc >= 4) return gaps(std::atoi(argv[2]), std::atoi(argv[3]), {argv + 4, argv + argc});
  if (mode == "floor" && argc == 3) return floor_run(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: tick_bench gaps ROUNDS TICKS | tick_bench floor SECONDS\n");
  return 2;
}
