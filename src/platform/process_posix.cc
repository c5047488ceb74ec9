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
#include <string>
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

// The child of vfork runs in the host's memory, on the spawner thread's stack below its frame,
// until its exec: it makes system calls and nothing else, through `syscall` itself. A wrapper
// in between (a sanitizer's interceptor, or the C library's own bookkeeping, which hides the
// signals the library uses and takes its locks) may touch state that the host's threads share,
// or leave a signal ignored or blocked. The only memory `syscall` writes is errno on a failure,
// which is the suspended thread's, and which that thread reads only when vfork itself fails;
// the child's own one write is its group in the host's table, a lock-free atomic store.
// Not instrumented by a sanitizer either, for the same reason.
#define TALO_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

TALO_CHILD_CODE long child_call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return ::syscall(number, a, b, c, d, e);
}

[[noreturn]] TALO_CHILD_CODE void child_exit(int code) {
  for (;;) child_call(SYS_exit_group, code);
}

// Gives the child every signal at its default disposition and none blocked: an engine must not
// inherit what the host, or the shell that started it, ignores or blocks (SIGPIPE among them).
// Handlers are reset by exec anyway; ignored signals and the mask would survive it. The child's
// dispositions are its own (vfork copies them): the host's stay as they are.
TALO_CHILD_CODE void reset_signals() {
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } deflt{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= 64; ++sig) {
    // SIGKILL, SIGSTOP: refused, harmless
    child_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&deflt), 0, sizeof deflt.mask);
  }
  const std::uint64_t none = 0;
  child_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
}

// Pipe buffers of the engine's input and output: a whole frame message (64 KiB of pixels and
// its head) crosses in one piece, and a few more wait there if the reader is late, instead of
// the writer waking up for each 64 KiB the default buffer holds.
constexpr int kPipeBytes = 1 << 18;

void enlarge_pipe(int fd) {
  // Best effort: the system's limit for an unprivileged user may be lower.
  (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Moves `fd` onto `target` in the child with close-on-exec cleared.
TALO_CHILD_CODE bool place(int fd, int target) {
  if (fd == target) return child_call(SYS_fcntl, fd, F_SETFD, 0) == 0;
  return child_call(SYS_dup3, fd, target, 0) == target;
}

// How long an engine in the real-time class may run without blocking before the kernel stops
// it, in microseconds: SIGXCPU at the soft limit, SIGKILL at the hard one for an engine that
// survives the first. The real engine's longest run without blocking is its catch-up, about
// 21 ms for 512 journal events here (engine_bench's BM_EngineCatchUp); ten times that leaves
// room for a slower machine.
constexpr rlimit kRealTimeRun{200'000, 300'000};

// Everything the child needs between vfork and exec, prepared by the thread that calls spawn.
struct ChildSetup {
  int executable;
  char** argv;
  int input, output, error, report;
  pid_t host;
  int priority;  // real-time priority, 0 for the normal class
  int policy;
  // The executable's descriptor as a path ("/proc/self/fd/N"), for a system that refuses to
  // execute a descriptor directly.
  const char* executable_path;
};

// Reports the last system call's error to the host, which makes it the launch's, and ends.
[[noreturn]] TALO_CHILD_CODE void report_and_exit(int report) {
  const int e = errno;
  child_call(SYS_write, report, reinterpret_cast<long>(&e), sizeof e);
  child_exit(127);
}

// The child's side of the vfork: system calls only, on memory prepared before it, and its group
// noted in `group`. A set-up call that fails fails the launch: an engine never runs without its
// parent-death signal, its group or its limit on running in real time.
[[noreturn]] TALO_CHILD_CODE void become_child(const ChildSetup& setup, ChildGroupPlace group) {
  // Killed when the thread that started it ends, which is the spawner, which ends with the
  // process. A host gone before this call has left the child to another parent already.
  if (child_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(setup.report);
  if (child_call(SYS_getppid) != setup.host) child_exit(127);
  // A group of its own, in which the host ends the engine and whatever it started, together.
  // The host runs again only once this child has exec'd or exited, so that the group exists
  // before anyone can signal it.
  if (child_call(SYS_setpgid, 0, 0) != 0) report_and_exit(setup.report);
  // In the host's table before the exec, from which on the engine may start processes in its
  // group: a signal that ends the host now ends the group with it. One whose handler read this
  // place before has set `ending` first, and the child goes no further.
  if (group.group) {
    group.group->store(static_cast<int>(child_call(SYS_getpid)));
    if (group.ending->load()) child_exit(127);
  }
  if (child_call(SYS_prlimit64, 0, RLIMIT_RTTIME, reinterpret_cast<long>(&kRealTimeRun), 0) != 0) {
    report_and_exit(setup.report);
  }
  // The class of the thread that asked for the launch, as far as the user is granted it; its
  // own children start in the normal class.
  if (setup.priority > 0) {
    const sched_param param{setup.priority};
    child_call(SYS_sched_setscheduler, 0, setup.policy | SCHED_RESET_ON_FORK, reinterpret_cast<long>(&param));
  }
  reset_signals();
  // Descriptors inherited from whoever started the host are not ours to pass on either.
  child_call(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (place(setup.input, STDIN_FILENO) && place(setup.output, STDOUT_FILENO) &&
      (setup.error == STDERR_FILENO || place(setup.error, STDERR_FILENO))) {
    static const char kNoPath[] = "";
    child_call(SYS_execveat, setup.executable, reinterpret_cast<long>(kNoPath), reinterpret_cast<long>(setup.argv),
               reinterpret_cast<long>(environ), AT_EMPTY_PATH);
    // Where execveat is missing (ENOSYS) or refused by a sandbox's filter (EPERM), the same
    // descriptor through its path in /proc, as the C library's fexecve does.
    if (errno == ENOSYS || errno == EPERM) {
      child_call(SYS_execve, reinterpret_cast<long>(setup.executable_path), reinterpret_cast<long>(setup.argv),
                 reinterpret_cast<long>(environ));
    }
  }
  report_and_exit(setup.report);
}

// Starts every child from one thread that lives as long as the process, with vfork: the child
// borrows the host's memory until its exec instead of copying the host's page tables, which
// costs milliseconds for a host of this size and grows with it; the thread waits meanwhile.
// Chosen over a clone of the address space on a stack of the child's own: the sanitizers'
// runtimes know vfork (under ThreadSanitizer it becomes a fork), while ThreadSanitizer takes
// such a clone for a fork and would redo its own bookkeeping in the shared memory. The
// parent-death signal follows the thread that started the child, not its process, and engines
// are launched from threads that end soon after (B's preparation). Made on first use and never
// destroyed, so that it outlives whatever the process tears down at its exit.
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

  // The child's pid once started, in its own group, or vfork's error code.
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
    // Launches are on the way to an engine's first picture; the child starts in the normal
    // class all the same (see join_frame_chain).
    join_frame_chain();
    // Signals go to the other threads, and a child starts with all of them blocked until it
    // sets its own mask: no handler of the host ever runs in a child that shares its memory.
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
      // A child whose group the table cannot hold is not started: its group, and what the
      // engine starts in it, would outlive a host ended by a signal.
      const ChildGroupPlace group = reserve_child_group();
      pid_t pid = -1;
      int error = EAGAIN;
      if (group.group) {
        pid = ::vfork();
        if (pid == 0) become_child(*request->setup, group);
        error = errno;
        remember_child_group(group, pid);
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

  // Everything the child needs is built before vfork: the child makes system calls only.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string executable_path = "/proc/self/fd/" + std::to_string(executable);
  ChildSetup setup{executable, argv.data(), in_read.native(), out_write.native(),
                   error_output ? error_output->native() : STDERR_FILENO, err_write.native(), ::getpid(), 0, 0,
                   executable_path.c_str()};

  // The child runs in the scheduling class of the thread that asks for it, real time included
  // where the user is granted it, from its start on, so that its own start is not slower than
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
