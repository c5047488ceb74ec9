// For tests and tools (POSIX): a program started with no standard input and its standard output
// and error in files, whose end is awaited, with a limit or without, and which is killed if it
// still runs when the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace talo::platform::testing {

class StartedProgram {
 public:
  // Starts args[0] (looked up in PATH when it holds no '/') with the arguments after it, its
  // standard output in the file `out` and its error in `err` (made or truncated; an empty `out`
  // leaves standard output closed), in the working directory `dir` (empty: the caller's), with
  // `descriptor_3` (unless -1) passed on as its descriptor 3. When it cannot be started (or no
  // process descriptor can be had for it: Linux 5.3 on), started() is false and errno tells why.
  StartedProgram(const std::vector<std::string>& args, const std::filesystem::path& out,
                 const std::filesystem::path& err, const std::filesystem::path& dir = {}, int descriptor_3 = -1);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // How the program ended, once it has; exit code 127, as a shell says, for one that could not
  // be started.
  ExitStatus wait();
  // The same once it has ended within `patience`; nothing while it still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds patience);
  // Ends a program still running with SIGKILL, and reaps it.
  void kill();
  // Asks a program still running to end (SIGTERM), and reaps it.
  void terminate();
  // Sends `signal` to a program still running, and reaps it once it has ended.
  void end_with(int signal);
  // Sends `signal` to a program not yet reaped, without waiting.
  void signal(int signal);

 private:
  int pid_ = -1;
  int pidfd_ = -1;  // readable once the program has ended
  std::optional<ExitStatus> ended_;
};

// The exit code of a program that exited, -1 for one that a signal ended.
inline int exit_code(const ExitStatus& status) { return status.signaled ? -1 : static_cast<int>(status.code); }

// Checks `done` every 5 ms until it holds, for at most 10 s: for what another process does in
// its own time (a file written, a process gone).
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace talo::platform::testing
