/*
 * Words a state divergence and compares pictures four bytes at a time, by exact equality, keeping
 * nothing between calls.
 */
#include "talo-session/supervisor/picture_compare.h"

#include <algorithm>

#include "base/format.h"
#include "talo-session/protocol/codec.h"

namespace talo {

std::string divergence(std::string_view letter, const State& reference, const State& diverged) {
  return format_text("{} a divergé : {} puis {}", letter, debug_text(reference), debug_text(diverged));
}

bool picture_is_blank(const std::vector<std::uint8_t>& rgba) {
  // Also keeps `begin() + 4` below inside the buffer.
  if (rgba.size() < 4) return true;
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 1; i < pixels; ++i) {
    if (!std::equal(rgba.begin(), rgba.begin() + 4, rgba.begin() + static_cast<std::ptrdiff_t>(4 * i))) return false;
  }
  return true;
}

std::uint64_t differing_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t pixels = std::min(a.size(), b.size()) / 4;
  // The surplus bytes of the longer picture round up to whole pixels: sizes 8 and 13 leave 5
  // bytes, so the count starts at (5 + 3) / 4 = 2.
  std::uint64_t count = (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) + 3) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(4 * i), a.begin() + static_cast<std::ptrdiff_t>(4 * i + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(4 * i)))
      ++count;
  }
  return count;
}

}  // namespace talo
