// For tests: which processes are running a program from a given directory.
#pragma once

#include <set>
#include <string>

namespace talo::platform::testing {

// The ids of the running processes whose executable, or the program name they were started
// with, lies under `dir` (an absolute path). Windows, where the engines run from copies of the
// host's own and another process's command line cannot be read without stopping it (Wine
// stops it with ptrace, which breaks the write it is in): the processes whose executable lies
// under `dir`, or is one of this process's own copies, which it starts as the host of a
// test's package.
std::set<long> processes_running_from(const std::string& dir);

}  // namespace talo::platform::testing
