#include "platform/runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/child_groups_posix.h"
#include "platform/real_time_posix.h"
#include "platform/system_error.h"
#include "platform/thread.h"

// LeakSanitizer's check, where the build links it in; null otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace talo::platform {

std::atomic<bool> standard_output_missing{false};

void reserve_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standard_output_missing.store(true);
    // open() takes the lowest free number, which is this one.
    ::open("/dev/null", O_RDWR);
  }
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void end_with_engines(int sig) {
  end_child_groups();
  // The signal is blocked while its handler runs: raised again at its default, it ends the
  // process as soon as the handler returns.
  const int saved = errno;
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(sig, &deflt, nullptr);
  ::raise(sig);
  errno = saved;
}

}  // namespace

void end_engines_with_host() {
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = end_with_engines;
    // Every other signal waits while it runs, so that it runs once and to its end.
    ::sigfillset(&handler.sa_mask);
    ::sigaction(sig, &handler, nullptr);
  }
}

namespace {

// The signal that take_session_signals took to end the session, once it has come.
std::atomic<int> session_end_signal{0};

// Ends the engines, then the process by `sig` at its default action: blocked in this thread,
// raised, then let through.
[[noreturn]] void end_by_signal(int sig) {
  end_child_groups();
  std::fflush(nullptr);
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(sig, &deflt, nullptr);
  ::raise(sig);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  std::_Exit(128 + sig);  // not reached
}

}  // namespace

namespace {

// Set by the thread that a signal is ending the process, before it does anything else.
std::atomic<bool> ending_by_signal{false};

}  // namespace

void hold_while_ending_by_signal() {
  if (!ending_by_signal.load()) return;
  // The ending thread raises the signal once the trace is written and the engines ended.
  for (;;) ::pause();
}

Status run_before_ending_signal(std::function<void(int signal)> last_words) {
  sigset_t waited;
  ::sigemptyset(&waited);
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    // A signal the host was started ignoring stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaddset(&waited, sig);
  }
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &waited, nullptr); failed != 0) return system_error(failed);
  auto started = start_detached_thread([waited, last_words = std::move(last_words)] {
    int sig = 0;
    while (::sigwait(&waited, &sig) != 0) {
    }
    ending_by_signal.store(true);
    last_words(sig);
    end_by_signal(sig);
  });
  if (!started) {
    ::pthread_sigmask(SIG_UNBLOCK, &waited, nullptr);
    return std::move(started).error();
  }
  return {};
}

Status take_session_signals(std::function<void()> on_handover, std::function<void(int signal)> on_end) {
  sigset_t waited;
  ::sigemptyset(&waited);
  if (on_handover) {
    ::sigaddset(&waited, SIGUSR2);
  } else {
    ::signal(SIGUSR2, SIG_IGN);
  }
  if (on_end) {
    for (const int sig : {SIGTERM, SIGINT}) {
      struct sigaction old {};
      // A signal the host was started ignoring stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaddset(&waited, sig);
    }
  }
  if (::sigisemptyset(&waited)) return {};
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &waited, nullptr); failed != 0) return system_error(failed);
  auto started = start_detached_thread([waited, on_handover = std::move(on_handover), on_end = std::move(on_end)] {
    set_current_thread_name("talo-signaux");
    for (;;) {
      int sig = 0;
      if (::sigwait(&waited, &sig) != 0) continue;
      if (sig == SIGUSR2) {
        on_handover();
        continue;
      }
      int none = 0;
      if (!session_end_signal.compare_exchange_strong(none, sig)) end_by_signal(sig);
      on_end(sig);
    }
  });
  if (!started) {
    ::pthread_sigmask(SIG_UNBLOCK, &waited, nullptr);
    return std::move(started).error();
  }
  return {};
}

void fail_fast() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::abort();
}

void end_process(int status) {
  // An engine still running (one that a session thread left running was starting) ends before
  // the host's end closes its pipes, so that it cannot report their closing after the host.
  end_child_groups();
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  if (const int sig = session_end_signal.load(); sig != 0) end_by_signal(sig);
  std::_Exit(status);
}

void set_current_thread_name(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

namespace {

// The shortest slice the normal class takes (0.1 ms). A thread that asks for a slice shorter than
// a busy thread's preempts it as it wakes (Linux 6.12 and later; earlier ones ignore the
// request), where it would otherwise wait up to a scheduler tick for it; its share of the CPU
// stays what its nice value gives.
constexpr std::uint64_t kShortSliceNs = 100'000;

// The kernel's struct sched_attr (its header clashes with <sched.h>), and its flag that starts
// children with the defaults.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};
constexpr std::uint64_t kResetOnFork = 0x01;

// Asks for a short slice for the calling thread, its class, nice value and utilization hints
// kept. Its children start with the default slice. A refusal changes nothing.
void request_short_slice() {
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0U) != 0) return;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return;
  attr.size = sizeof attr;
  attr.sched_flags = kResetOnFork;
  attr.sched_runtime = kShortSliceNs;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0U);
}

}  // namespace

void join_frame_chain() {
  // Below the kernel's own real-time threads (50) and what audio servers ask for.
  const int priority = granted_real_time_priority(10);
  if (priority == 0) {
    request_short_slice();
    return;
  }
  const sched_param param{priority};
  // Pid 0 is the calling thread. Threads and processes it creates start in the normal class.
  (void)::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

void leave_frame_chain() {
  // Back to the normal class with its default slice: a request without a slice of its own gives
  // the default one back.
  const sched_param param{0};
  (void)::sched_setscheduler(0, SCHED_OTHER, &param);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace talo::platform
