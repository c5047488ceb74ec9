/*
 * Walks the bytes once from the front and stops at the first sequence that is not well-formed. The
 * lead byte fixes the sequence's width and the range of its second byte.
 */
#include "base/utf8.h"

#include "base/format.h"

namespace talo {

std::string Utf8Error::text() const {
  if (error_len) return format_text("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return format_text("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // E0 9F and F0 8F would be overlong, ED A0 a surrogate, F4 90 above U+10FFFF; narrowing the
      // second byte alone excludes them.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return Utf8Error{i, 1};
    }
    // Maximal subpart: count the valid continuation bytes that follow the lead byte.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t c = s[i + k];
      const bool ok = (k == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      // The k bytes before this one were good, the lead included: E2 82 'x' fails at k = 2.
      if (!ok) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace talo
