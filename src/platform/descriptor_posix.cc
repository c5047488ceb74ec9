#include "platform/descriptor_posix.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace talo::platform {

Status write_all_to(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    if (n == 0) return Error("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace talo::platform
