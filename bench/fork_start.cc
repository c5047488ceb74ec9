/*
 * Starts a child process on two pipes by fork and fexecve, and turns a failed exec into an error
 * for the caller. fork_start makes the pipes and hands a ChildSetup to the Forker thread, which
 * forks; the child then runs become_child. A third, close-on-exec pipe tells the outcome: it ends
 * empty once the exec succeeds and carries an errno if it fails. end_fork_started kills and reaps,
 * for callers and for fork_start's own failed exec.
 */
#include "fork_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/system_error.h"

extern char** environ;

namespace talo::bench {

namespace {

struct ChildSetup {
  int executable;
  char** argv;
  int input, output, report;
  pid_t host;
};

// Microseconds: the soft limit is 200 ms of real-time running without blocking, the hard one 300
// ms.
constexpr rlimit kRealTimeRun{200'000, 300'000};

bool place(int fd, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared instead.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child's side of the fork, as the host's was: the same calls in the same order.
[[noreturn]] void become_child(const ChildSetup& setup) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A host that died before the prctl call would never trigger the death signal; a changed parent
  // shows that case.
  if (::getppid() != setup.host) ::_exit(127);
  ::setpgid(0, 0);
  ::setrlimit(RLIMIT_RTTIME, &kRealTimeRun);
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } deflt{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= 64; ++sig) ::syscall(SYS_rt_sigaction, sig, &deflt, nullptr, sizeof deflt.mask);
  // The forking thread blocks every signal and the mask survives an exec, so it is emptied here,
  // after the handlers are reset.
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (place(setup.input, STDIN_FILENO) && place(setup.output, STDOUT_FILENO)) {
    ::fexecve(setup.executable, setup.argv, environ);
  }
  int e = errno;
  (void)!::write(setup.report, &e, sizeof e);
  ::_exit(127);
}

// Forks from one thread that lives as long as the process, every signal blocked, so that the
// child's parent-death signal is bound to a thread that does not end.
class Forker {
 public:
  static Forker& instance() {
    static Forker* const forker = [] {
      auto* made = new Forker;
      std::thread(&Forker::run, made).detach();
      return made;
    }();
    return *forker;
  }

  // The request lives on this stack: the wait keeps it valid until run() sets `done`, after which
  // run() no longer touches it.
  std::pair<pid_t, int> fork_child(const ChildSetup& setup) {
    Request request{&setup};
    std::unique_lock hold(lock_);
    queue_.push_back(&request);
    wake_.notify_one();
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
      // Read before setpgid can overwrite errno.
      const int error = errno;
      // Parent and child both set the group, so it exists whichever of them runs first.
      if (pid > 0) (void)::setpgid(pid, pid);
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
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Request*> queue_;
};

}  // namespace

Result<ForkStarted> fork_start(int executable, const std::string& path) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return platform::last_system_error();
  platform::PipeEnd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return platform::last_system_error();
  platform::PipeEnd out_read(out_pipe[0]), out_write(out_pipe[1]);
  (void)::fcntl(in_pipe[1], F_SETPIPE_SZ, 1 << 18);
  (void)::fcntl(out_pipe[1], F_SETPIPE_SZ, 1 << 18);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return platform::last_system_error();
  platform::PipeEnd err_read(err_pipe[0]), err_write(err_pipe[1]);

  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const ChildSetup setup{executable, argv, in_read.native(), out_write.native(), err_write.native(), ::getpid()};
  const auto [pid, fork_error] = Forker::instance().fork_child(setup);
  if (pid < 0) return platform::system_error(fork_error);
  in_read.close();
  out_write.close();
  // While the host held this end open, the read below would not end after a successful exec.
  err_write.close();
  int child_errno = 0;
  auto got = read_up_to(err_read, std::span(reinterpret_cast<std::uint8_t*>(&child_errno), sizeof child_errno));
  if (got && *got == sizeof child_errno) {
    end_fork_started(pid);
    return platform::system_error(child_errno);
  }
  return ForkStarted{pid, std::move(in_write), std::move(out_read)};
}

void end_fork_started(long pid) {
  // Steps::fork_pid stays -1 when nothing was forked; kill(-1) would signal every process it may,
  // and kill(0) the caller's own group.
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(-pid), SIGKILL);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace talo::bench
