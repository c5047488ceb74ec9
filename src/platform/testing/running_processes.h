// For tests: which processes are running a program from a given directory.
#pragma once

#include <set>
#include <string>

namespace talo::platform::testing {

// The ids of the running processes whose executable, or the program name they were started
// with, lies under `dir` (an absolute path).
std::set<long> processes_running_from(const std::string& dir);

}  // namespace talo::platform::testing
