// validate_utf8 against a reference that reads the table of well-formed byte sequences
// directly: same verdict, same index, same length of the bad sequence.
#include <array>
#include <optional>

#include "base/utf8.h"
#include "fuzz/fuzz_target.h"

namespace talo::fuzz {

namespace {

struct ByteRange {
  std::uint8_t lo;
  std::uint8_t hi;
  bool holds(std::uint8_t b) const { return b >= lo && b <= hi; }
};

// One row of the table: the allowed range of each byte of a sequence of `width` bytes.
struct Row {
  std::size_t width;
  std::array<ByteRange, 4> bytes;
};

constexpr ByteRange kTail{0x80, 0xBF};

constexpr std::array<Row, 9> kWellFormed{{
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, kTail}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, kTail}}},
    {3, {{{0xE1, 0xEC}, kTail, kTail}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, kTail}}},
    {3, {{{0xEE, 0xEF}, kTail, kTail}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, kTail, kTail}}},
    {4, {{{0xF1, 0xF3}, kTail, kTail, kTail}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, kTail, kTail}}},
}};

struct Expected {
  std::size_t index;
  std::optional<std::size_t> length;  // absent: the input ends inside the sequence
};

// Scans sequence by sequence: at each position the row that matches the most leading bytes
// decides. A whole match moves on; a partial one is the bad sequence, of the matched length
// (or 1 when no row takes even the first byte), incomplete when the input ran out.
std::optional<Expected> reference(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t best = 0;
    bool complete = false;
    bool ran_out = false;
    for (const Row& row : kWellFormed) {
      std::size_t matched = 0;
      while (matched < row.width && i + matched < s.size() && row.bytes[matched].holds(s[i + matched])) ++matched;
      if (matched == 0) continue;
      if (matched == row.width) {
        best = row.width;
        complete = true;
        break;
      }
      if (matched > best) {
        best = matched;
        ran_out = i + matched == s.size();
      }
    }
    if (complete) {
      i += best;
      continue;
    }
    if (best == 0) return Expected{i, 1};
    if (ran_out) return Expected{i, std::nullopt};
    return Expected{i, best};
  }
  return std::nullopt;
}

void run(std::span<const std::uint8_t> data) {
  const auto found = validate_utf8(data);
  const auto expected = reference(data);
  check_equal(found.has_value(), expected.has_value(), "invalid");
  if (!found) return;
  check_equal(found->valid_up_to, expected->index, "index of the bad sequence");
  check_equal(found->error_len.has_value(), expected->length.has_value(), "sequence cut by the end");
  if (found->error_len) check_equal(*found->error_len, *expected->length, "length of the bad sequence");
  // Everything before the bad sequence is valid on its own.
  check(!validate_utf8(data.first(found->valid_up_to)), "prefix before the bad sequence is valid");
}

const TargetRegistration registration("validate_utf8", run);

}  // namespace

}  // namespace talo::fuzz
