// System errors as values: the platform's own message followed by " (os error N)".
#pragma once

#include "base/error.h"

namespace talo::platform {

// The error for a system error code (errno on POSIX, GetLastError/WSAGetLastError on Windows).
Error system_error(int code);
// The error for the calling thread's last system error.
Error last_system_error();

}  // namespace talo::platform
