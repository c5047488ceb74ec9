// System errors as values: the platform's own message followed by " (os error N)".
#pragma once

#include "base/error.h"

namespace talo::platform {

// The error for a system error code (errno on POSIX, GetLastError/WSAGetLastError on Windows).
Error system_error(int code);
// The error for the calling thread's last system error.
Error last_system_error();
// The error for a C runtime error number (errno, as the standard library's generic category
// carries it): its message is the C runtime's, which on Windows differs from the system's for
// the same number.
Error c_runtime_error(int code);

}  // namespace talo::platform
