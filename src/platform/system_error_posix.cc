#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace talo::platform {

Error system_error(int code) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error(format_text("{} (os error {})", text, code));
}

Error last_system_error() { return system_error(errno); }

Error c_runtime_error(int code) { return system_error(code); }

}  // namespace talo::platform
