// Writing to a file descriptor at the POSIX boundary. Used by the _posix.cc files only.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace talo::platform {

// Writes all of `bytes` to `fd`, interrupted calls retried; a write that accepts nothing is
// "failed to write whole buffer".
Status write_all_to(int fd, std::span<const std::uint8_t> bytes);

}  // namespace talo::platform
