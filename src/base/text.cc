#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>

namespace talo {

namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// What is not printable follows the general category of the Unicode character database:
// controls (Cc), format characters (Cf), line and paragraph separators (Zl, Zp), unassigned code
// points (Cn, noncharacters included), surrogates (Cs: not in valid UTF-8, but the decoder below
// takes an encoded one as it comes), and also:
// - spaces other than U+0020 (Zs): U+00A0, U+2000-U+200A, U+3000 and the others are blank or look
//   like a plain space, so a reader of a log could not tell them from it;
// - private-use characters (Co): they have no agreed glyph, so what a reader sees depends on the
//   font at hand, or is nothing.
#include "base/unprintable_ranges.inc"

constexpr bool sorted_and_merged(std::span<const CodePointRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i].first <= ranges[i - 1].last + 1) return false;
  }
  return true;
}
static_assert(sorted_and_merged(kUnprintableRanges), "the lookup below needs sorted, merged ranges");

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

bool is_unprintable(std::uint32_t c) {
  if (c > kLastCodePoint) return true;  // not a character at all
  // The first range that ends at or after c holds c if it starts at or before it.
  const auto* r = std::ranges::lower_bound(kUnprintableRanges, c, {}, &CodePointRange::last);
  return r != std::end(kUnprintableRanges) && r->first <= c;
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
