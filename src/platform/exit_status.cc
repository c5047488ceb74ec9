// The part of an exit text that every platform shares: the exit code.
#include "base/format.h"
#include "platform/process.h"

namespace talo::platform {

std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return format_text("exit code: {}", code);
  std::string out = "exit code: 0x";
  bool leading = true;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned digit = (code >> shift) & 0xF;
    if (leading && digit == 0) continue;
    leading = false;
    out += "0123456789abcdef"[digit];
  }
  return out;
}

}  // namespace talo::platform
