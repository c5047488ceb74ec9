#include "platform/testing/own_copy.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace talo::platform::testing {

bool start_own_copy(const std::string& program_name, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program_name.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  // The running program's own file, even where it runs from an in-memory copy.
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

}  // namespace talo::platform::testing
