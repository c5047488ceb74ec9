#include "platform/testing/started_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace talo::platform::testing {

namespace {

ExitStatus exit_status(int raw) {
  if (WIFSIGNALED(raw)) return {true, static_cast<std::uint32_t>(WTERMSIG(raw))};
  return {false, static_cast<std::uint32_t>(WEXITSTATUS(raw))};
}

}  // namespace

StartedProgram::StartedProgram(const std::vector<std::string>& args, const std::filesystem::path& out,
                               const std::filesystem::path& err, const std::filesystem::path& dir, int descriptor_3) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (descriptor_3 >= 0) posix_spawn_file_actions_adddup2(&actions, descriptor_3, 3);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The signals that end a program at their default action, as a terminal starts it, whatever
  // this process inherited: a test run in the background by a shell has SIGINT ignored, which
  // the program would otherwise keep.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  posix_spawnattr_setsigdefault(&attributes, &ending);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return;
  }
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0) {
    const int cause = errno;
    kill();
    pid_ = -1;
    errno = cause;
  }
}

StartedProgram::~StartedProgram() {
  kill();
  if (pidfd_ >= 0) ::close(pidfd_);
}

ExitStatus StartedProgram::wait() {
  if (pid_ <= 0) return {false, 127};
  if (!ended_) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    ended_ = exit_status(raw);
  }
  return *ended_;
}

std::optional<ExitStatus> StartedProgram::wait_for(std::chrono::milliseconds patience) {
  if (pid_ <= 0 || ended_) return wait();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{pidfd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    return wait();
  }
}

void StartedProgram::kill() { end_with(SIGKILL); }

void StartedProgram::terminate() { end_with(SIGTERM); }

void StartedProgram::end_with(int sig) {
  if (pid_ <= 0 || ended_) return;
  signal(sig);
  wait();
}

void StartedProgram::signal(int signal) {
  // Until it is reaped, the pid is still the program's.
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

}  // namespace talo::platform::testing
