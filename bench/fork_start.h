// The anchor of the launch measurements: an engine started the way the host started engines
// before it used vfork, by a fork from one long-lived thread, the child making the same system
// calls before its exec. Linux only; for session_bench.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/pipe.h"

namespace talo::bench {

struct ForkStarted {
  long pid = -1;
  platform::PipeEnd input;   // write end of the child's standard input
  platform::PipeEnd output;  // read end of the child's standard output
};

// Starts the open executable `executable` (named `path` for its argv[0]) with its standard input
// and output on fresh pipes, in a group of its own; returns once it has exec'd. Errors: the
// system's, from the fork or from the exec.
Result<ForkStarted> fork_start(int executable, const std::string& path);

// Kills the child's group and the child, then reaps it.
void end_fork_started(long pid);

}  // namespace talo::bench
