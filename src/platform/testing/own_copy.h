// For test programs: another process of the calling program, left running on its own.
#pragma once

#include <string>

namespace talo::platform::testing {

// Starts the calling program again, named `program_name` (its argv[0]) and given the one
// argument `argument`, holding neither the caller's standard input nor its output; nobody waits
// for it. POSIX: in the caller's process group, its standard error the caller's. False when it
// cannot be started.
bool start_own_copy(const std::string& program_name, const std::string& argument);

}  // namespace talo::platform::testing
