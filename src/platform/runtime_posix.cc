#include "platform/runtime.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>

namespace talo::platform {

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
