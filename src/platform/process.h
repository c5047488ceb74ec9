// Child processes: an engine started from an open executable file with its standard input and
// output on fresh pipes, standard error inherited, and no other descriptor or handle passed.
// On POSIX each one leads a process group of its own, which ends with it, and dies with the
// host however the host ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pipe.h"

namespace talo::platform {

// How a process ended. `text()` is the exit text the host records: "exit code: 0",
// "exit code: 0xc0000409" (top bit set), or on POSIX "signal: 6 (SIGABRT)".
struct ExitStatus {
  bool signaled = false;
  std::uint32_t code = 0;  // exit code, or signal number when `signaled`
  std::string text() const;
};

// "exit code: N", in lowercase hexadecimal after "0x" when the top bit of the code is set.
std::string exit_code_text(std::uint32_t code);

struct SpawnedProcess;

class Process {
 public:
  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Terminates the process if it still runs and waits for it.
  ~Process();

  // Starts the file open at `executable` (a verified, pinned file: see PinnedExecutable) with
  // `args` after the program name `path`. The child's stdin and stdout are the returned pipe
  // ends' peers; its standard error is `error_output` when given (tests read it), else the
  // caller's own. Windows: the process is created from the name that the handle's file has at
  // that moment (the pinned copy's, which the handle keeps from being renamed), and a handle on
  // that file is kept until the process has ended; the process runs in the host's job, which
  // ends it and whatever it starts when the host ends, and ends it at once on an exception that
  // it does not handle. POSIX: the child gets SIGKILL when the host ends (its parent-death
  // signal), runs in the calling thread's real-time class only as far as the user is granted
  // it, and then only for a bounded time without blocking (RLIMIT_RTTIME).
  static Result<SpawnedProcess> spawn(NativeHandle executable, const std::string& path,
                                      const std::vector<std::string>& args, const PipeEnd* error_output = nullptr);

  // The exit status once the process has ended, without waiting; nothing while it runs.
  // POSIX: whatever the process left running in its group is killed as the end is taken.
  Result<std::optional<ExitStatus>> poll_exit();
  // Ends the process abnormally (exit code 1 where the platform lets it be chosen), on POSIX
  // with its whole group; errors, such as the process having ended already, are ignored.
  void terminate();
  // Waits for the process to end, then kills what is left of its group (POSIX); errors are
  // ignored.
  void wait();

  bool running() const;
  long id() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
  unsigned long pid_ = 0;
  void* image_ = nullptr;  // the file the process was started from
#else
  int pid_ = -1;
#endif
  std::optional<ExitStatus> status_;
  void release();
#ifndef _WIN32
  // Ends what is left of the exited process's group, then reaps it.
  void reap();
#endif
};

struct SpawnedProcess {
  Process process;
  PipeEnd input;   // write end of the child's standard input
  PipeEnd output;  // read end of the child's standard output
};

}  // namespace talo::platform
