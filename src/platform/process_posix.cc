#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "platform/child_groups_posix.h"
#include "platform/real_time_posix.h"
#include "platform/runtime.h"
#include "platform/system_error.h"

extern char** environ;

namespace talo::platform {

std::string ExitStatus::text() const {
  if (!signaled) return exit_code_text(code);
  const char* name = sigabbrev_np(static_cast<int>(code));
  return name ? format_text("signal: {} (SIG{})", code, name) : format_text("signal: {}", code);
}

Process::Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(std::move(o.status_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::move(o.status_);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (pid_ > 0 && !status_) {
    terminate();
    wait();
  }
  pid_ = -1;
}

bool Process::running() const { return pid_ > 0 && !status_; }
long Process::id() const { return pid_; }

namespace {

ExitStatus decode_wait_status(int st) {
  if (WIFSIGNALED(st)) return {true, static_cast<std::uint32_t>(WTERMSIG(st))};
  return {false, static_cast<std::uint32_t>(WEXITSTATUS(st))};
}

// Gives the child every signal at its default disposition and none blocked: an engine must not
// inherit what the host, or the shell that started it, ignores or blocks (SIGPIPE among them).
// Handlers are reset by exec anyway; ignored signals and the mask would survive it.
// Async-signal-safe: this runs between fork and exec.
void reset_signals() {
  // The system calls themselves: a wrapper in between (a sanitizer's, or the C library's, which
  // hides the signals it uses itself) may leave some signal ignored or blocked, and both the
  // ignored signals and the mask are what exec passes on.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } deflt{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= 64; ++sig) {
    ::syscall(SYS_rt_sigaction, sig, &deflt, nullptr, sizeof deflt.mask);  // SIGKILL, SIGSTOP: refused, harmless
  }
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

// Pipe buffers of the engine's input and output: a whole frame message (64 KiB of pixels and
// its head) crosses in one piece, and a few more wait there if the reader is late, instead of
// the writer waking up for each 64 KiB the default buffer holds.
constexpr int kPipeBytes = 1 << 18;

void enlarge_pipe(int fd) {
  // Best effort: the system's limit for an unprivileged user may be lower.
  (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Moves `fd` onto `target` in the child with close-on-exec cleared (async-signal-safe).
bool place(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// How long an engine in the real-time class may run without blocking before the kernel stops
// it, in microseconds: SIGXCPU at the soft limit, SIGKILL at the hard one for an engine that
// survives the first. The real engine's longest run without blocking is its catch-up, about
// 21 ms for 512 journal events here (engine_bench's BM_EngineCatchUp); ten times that leaves
// room for a slower machine.
constexpr rlimit kRealTimeRun{200'000, 300'000};

// Everything the child needs between fork and exec, prepared by the thread that calls spawn.
struct ChildSetup {
  int executable;
  char** argv;
  int input, output, error, report;
  pid_t host;
  int priority;  // real-time priority, 0 for the normal class
  int policy;
};

// The child's side of the fork: system calls only, on memory prepared before it.
[[noreturn]] void become_child(const ChildSetup& setup) {
  // Killed when the thread that forked it ends, which is the spawner, which ends with the
  // process. A host gone before this call has left the child to another parent already.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.host) ::_exit(127);
  // A group of its own, in which the host ends the engine and whatever it started, together.
  ::setpgid(0, 0);
  ::setrlimit(RLIMIT_RTTIME, &kRealTimeRun);
  // The class of the thread that asked for the launch, as far as the user is granted it; its
  // own children start in the normal class.
  if (setup.priority > 0) {
    const sched_param param{setup.priority};
    (void)::sched_setscheduler(0, setup.policy | SCHED_RESET_ON_FORK, &param);
  }
  reset_signals();
  // Descriptors inherited from whoever started the host are not ours to pass on either.
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (place(setup.input, STDIN_FILENO) && place(setup.output, STDOUT_FILENO) &&
      (setup.error == STDERR_FILENO || place(setup.error, STDERR_FILENO))) {
    ::fexecve(setup.executable, setup.argv, environ);
  }
  int e = errno;
  (void)!::write(setup.report, &e, sizeof e);
  ::_exit(127);
}

// Forks every child from one thread that lives as long as the process. The parent-death signal
// follows the thread that forked, not its process, and engines are launched from threads that
// end soon after (B's preparation). Made on first use and never destroyed, so that it outlives
// whatever the process tears down at its exit.
class Spawner {
 public:
  // Throws std::system_error when the thread cannot be started; a later call tries again.
  static Spawner& instance() {
    static Spawner* const spawner = [] {
      auto made = std::make_unique<Spawner>();
      std::thread(&Spawner::run, made.get()).detach();
      return made.release();
    }();
    return *spawner;
  }

  // The child's pid once forked, in its own group, or the fork's error code.
  std::pair<pid_t, int> fork_child(const ChildSetup& setup) {
    Request request{&setup};
    std::unique_lock hold(lock_);
    queue_.push_back(&request);
    wake_.notify_one();
    // The request lives on this stack: the spawner touches it only under the lock.
    finished_.wait(hold, [&request] { return request.done; });
    return {request.pid, request.error};
  }

 private:
  struct Request {
    const ChildSetup* setup;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  void run() {
    set_current_thread_name("talo-lanceur");
    // Launches are on the way to an engine's first picture; fork starts its child in the
    // normal class all the same (see join_frame_chain).
    join_frame_chain();
    // Signals go to the other threads, and a child starts with all of them blocked until it
    // sets its own mask.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      Request* request;
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [this] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      const pid_t pid = ::fork();
      if (pid == 0) become_child(*request->setup);
      const int error = errno;
      if (pid > 0) {
        // Here too, so that the group exists before anyone signals it, whichever runs first.
        (void)::setpgid(pid, pid);
        (void)remember_child_group(pid);
      }
      {
        std::lock_guard hold(lock_);
        request->pid = pid;
        request->error = error;
        request->done = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;      // a request is queued
  std::condition_variable finished_;  // a request is done
  std::deque<Request*> queue_;
};

}  // namespace

Result<SpawnedProcess> Process::spawn(NativeHandle executable, const std::string& path,
                                      const std::vector<std::string>& args, const PipeEnd* error_output) {
  Spawner* spawner;
  try {
    spawner = &Spawner::instance();
  } catch (const std::system_error& e) {
    return system_error(e.code().value());
  }

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return last_system_error();
  PipeEnd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return last_system_error();
  PipeEnd out_read(out_pipe[0]), out_write(out_pipe[1]);
  enlarge_pipe(in_pipe[1]);
  enlarge_pipe(out_pipe[1]);
  // Reports a failed exec from the child: closed unread on success (close-on-exec).
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return last_system_error();
  PipeEnd err_read(err_pipe[0]), err_write(err_pipe[1]);

  // Everything the child needs is built before fork: after it, in a process with threads, only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildSetup setup{executable, argv.data(), in_read.native(), out_write.native(),
                   error_output ? error_output->native() : STDERR_FILENO, err_write.native(), ::getpid(), 0, 0};

  // The child runs in the scheduling class of the thread that asks for it, real time included
  // where the user is granted it, from the fork on, so that its own start is not slower than
  // the thread that waits for it.
  const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_param priority{};
  if ((policy == SCHED_RR || policy == SCHED_FIFO) && ::sched_getparam(0, &priority) == 0) {
    setup.policy = policy;
    setup.priority = granted_real_time_priority(priority.sched_priority);
  }

  const auto [pid, fork_error] = spawner->fork_child(setup);
  if (pid < 0) return system_error(fork_error);

  Process process;
  process.pid_ = pid;
  in_read.close();
  out_write.close();
  err_write.close();
  int child_errno = 0;
  auto got = read_up_to(err_read, std::span(reinterpret_cast<std::uint8_t*>(&child_errno), sizeof child_errno));
  if (got && *got == sizeof child_errno) {
    process.wait();
    return system_error(child_errno);
  }
  return SpawnedProcess{std::move(process), std::move(in_write), std::move(out_read)};
}

Result<std::optional<ExitStatus>> Process::poll_exit() {
  if (status_) return status_;
  // Looked at, not reaped: until it is, its number names it and its group and nothing else.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_system_error();
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  reap();
  return status_;
}

void Process::terminate() {
  // Never signal a reaped pid or its group: the number may already belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

void Process::wait() {
  if (pid_ <= 0 || status_) return;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0) reap();
}

void Process::reap() {
  // What the process started and left in its group ends with it, while the unreaped process
  // still holds the group's number.
  ::kill(-pid_, SIGKILL);
  if (!forget_child_group(pid_)) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_wait_status(st);
}

}  // namespace talo::platform
