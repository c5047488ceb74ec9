#include "base/text.h"

#include <cstdint>
#include <cstdio>

namespace talo {

namespace {

bool is_unprintable(std::uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// Decodes the code point at s[i] and sets `len` to its byte count. Input is expected to be
// valid UTF-8; a byte that does not start a well-formed sequence is taken alone as U+FFFD.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t width = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (width == 0 || i + width > s.size()) {
    len = 1;
    return width == 1 ? b : 0xFFFD;
  }
  std::uint32_t c = width == 1 ? b : b & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    const auto cb = static_cast<std::uint8_t>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  len = width;
  return c;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const std::uint32_t c = decode_at(s, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_unprintable(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xFFFD && len == 1) {
          out += "\\u{fffd}";
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

std::string quote_text(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

}  // namespace talo
