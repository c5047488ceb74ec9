#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/format.h"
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

}  // namespace

Result<SpawnedProcess> Process::spawn(NativeHandle executable, const std::string& path,
                                      const std::vector<std::string>& args, const PipeEnd* error_output) {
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
  const int exe = executable, child_in = in_read.native(), child_out = out_write.native(),
            child_err = error_output ? error_output->native() : STDERR_FILENO, report = err_write.native();

  // The child runs in the scheduling class of the thread that starts it, real time included
  // (which a fork alone would drop, see join_frame_chain), from the fork on, so that its own
  // start is not slower than the thread that waits for it.
  const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_param priority{};
  const bool real_time = (policy == SCHED_RR || policy == SCHED_FIFO) && ::sched_getparam(0, &priority) == 0;

  const pid_t pid = ::fork();
  if (pid < 0) return last_system_error();
  if (pid == 0) {
    if (real_time) (void)::sched_setscheduler(0, policy | SCHED_RESET_ON_FORK, &priority);
    reset_signals();
    // Descriptors inherited from whoever started the host are not ours to pass on either.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    if (place(child_in, STDIN_FILENO) && place(child_out, STDOUT_FILENO) &&
        (child_err == STDERR_FILENO || place(child_err, STDERR_FILENO))) {
      ::fexecve(exe, argv.data(), environ);
    }
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }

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
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_system_error();
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode_wait_status(st);
  return status_;
}

void Process::terminate() {
  // Never signal a reaped pid: it may already belong to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

void Process::wait() {
  if (pid_ <= 0 || status_) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_wait_status(st);
}

}  // namespace talo::platform
