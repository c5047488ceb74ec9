#include "platform/runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

void fail_fast() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::abort();
}

void set_current_thread_name(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace talo::platform
