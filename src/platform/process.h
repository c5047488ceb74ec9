// Child processes: an engine started from an open executable file with its standard input and
// output on fresh pipes, standard error inherited, and no other descriptor or handle passed.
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

  // Starts `executable` (a verified, pinned file: see PinnedExecutable; `path` names it for the
  // system, and on Windows the process is created from that path while the pin holds) with `args`
  // after the program name. The child's stdin and stdout are the returned pipe ends' peers; its
  // standard error is `error_output` when given (tests read it), else the caller's own.
  static Result<SpawnedProcess> spawn(NativeHandle executable, const std::string& path,
                                      const std::vector<std::string>& args, const PipeEnd* error_output = nullptr);

  // The exit status once the process has ended, without waiting; nothing while it runs.
  Result<std::optional<ExitStatus>> poll_exit();
  // Ends the process abnormally (exit code 1 where the platform lets it be chosen); errors,
  // such as the process having ended already, are ignored.
  void terminate();
  // Waits for the process to end; errors are ignored.
  void wait();

  bool running() const;
  long id() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
  unsigned long pid_ = 0;
#else
  int pid_ = -1;
#endif
  std::optional<ExitStatus> status_;
  void release();
};

struct SpawnedProcess {
  Process process;
  PipeEnd input;   // write end of the child's standard input
  PipeEnd output;  // read end of the child's standard output
};

}  // namespace talo::platform
