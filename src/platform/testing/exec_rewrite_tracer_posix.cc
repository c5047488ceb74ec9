// For tests: runs a program under ptrace and, when the Nth process it starts (not the program
// itself) enters execve or execveat, rewrites a file in place before letting the call go on.
// This is the attacker who changes an engine's file between its verification and its start,
// held at the one moment that matters instead of raced for.
//
//   exec_rewrite_tracer N FILE REPLACEMENT PROGRAM [ARGS...]
//
// FILE is opened for writing, truncated and given REPLACEMENT's bytes (same inode). Exits with
// PROGRAM's exit status (128 + signal when killed); writes "réécrit\n" to standard error when
// the rewrite happened. Every traced task is let go once the rewrite is done, a task asleep in a
// system call too: the thread that traces them ends then, which detaches them all.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

bool rewrite(const char* file, const char* replacement) {
  std::ifstream in(replacement, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int fd = ::open(file, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

bool is_exec_entry(pid_t pid) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  return info.op == PTRACE_SYSCALL_INFO_ENTRY && (info.entry.nr == SYS_execve || info.entry.nr == SYS_execveat);
}

// Starts PROGRAM (argv[4] on) traced, with every task it starts, until the rewrite is done.
// Returns PROGRAM's exit status if it ended before that, -1 once the rewrite is done (PROGRAM,
// then a child of another thread, runs on), 2 on a failure to trace it.
int trace(char** argv, pid_t& root) {
  const long target = std::strtol(argv[1], nullptr, 10);
  const char* file = argv[2];
  const char* replacement = argv[3];

  root = ::fork();
  if (root < 0) return 2;
  if (root == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execvp(argv[4], argv + 4);
    std::perror("exec_rewrite_tracer: exec");
    ::_exit(127);
  }
  int st = 0;
  if (::waitpid(root, &st, 0) != root || !WIFSTOPPED(st)) return 2;
  const long options =
      PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
  ::ptrace(PTRACE_SETOPTIONS, root, nullptr, reinterpret_cast<void*>(options));
  ::ptrace(PTRACE_SYSCALL, root, nullptr, nullptr);

  long execs_seen = 0;
  for (;;) {
    const pid_t pid = ::waitpid(-1, &st, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      return 2;  // no tracee and no child left
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      if (pid == root) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      continue;
    }
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    int deliver = 0;
    if (sig == (SIGTRAP | 0x80)) {
      // The root's own exec of PROGRAM happens in the root process; the host's threads share
      // its process id as their thread group, so only processes it forked count.
      if (pid != root && is_exec_entry(pid)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", pid);
        std::ifstream status(path);
        std::string line;
        long tgid = pid;
        while (std::getline(status, line)) {
          if (line.rfind("Tgid:", 0) == 0) tgid = std::strtol(line.c_str() + 5, nullptr, 10);
        }
        if (tgid != root && ++execs_seen == target) {
          if (!rewrite(file, replacement)) {
            std::perror("exec_rewrite_tracer: rewrite");
            ::kill(root, SIGKILL);
          } else {
            std::fprintf(stderr, "réécrit\n");
          }
          // The exec goes on once this thread has ended.
          return -1;
        }
      }
    } else if (sig == SIGTRAP && (st >> 16) != 0) {
      // fork, vfork or clone event: the new task arrives traced with a stop of its own.
    } else if (sig == SIGSTOP) {
      // A new task's first stop.
    } else {
      deliver = sig;
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: exec_rewrite_tracer N FILE REPLACEMENT PROGRAM [ARGS...]\n");
    return 2;
  }
  // Traced tasks belong to the thread that traces them, and are let go when it ends.
  pid_t root = -1;
  int status = 2;
  std::thread([&] { status = trace(argv, root); }).join();
  if (status >= 0) return status;
  int st = 0;
  while (::waitpid(root, &st, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
