/*
 * Checks the UTF-8 validator through one table of byte strings, comparing the error's text so that
 * its kind, length and offset are tested together.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo {
namespace {

TEST(Utf8, MaximalSubpartRule) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;  // nullptr: valid
  };
  // The rows lie on both sides of the second-byte bounds: F4 8F passes, F4 90 fails. Where a valid
  // prefix is followed by 'x', its length is reported: 1 for C3, 2 for E2 82, 3 for F0 9F 98. The
  // same prefixes cut by the end of the input are incomplete instead.
  const Case cases[] = {
      {{}, nullptr},
      {{'A', 0xC3, 0xA9}, nullptr},                     // é
      {{0xE2, 0x82, 0xAC}, nullptr},                    // €
      {{0xF0, 0x9F, 0x98, 0x80}, nullptr},              // U+1F600
      {{0xF4, 0x8F, 0xBF, 0xBF}, nullptr},              // U+10FFFF
      {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{0xC1, 0xBF}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF5, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xE0, 0x9F, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {{0xF0, 0x8F, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xC3, 'x'}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 'b', 0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 2"},
      {{0xF0, 0x9F, 0x98, 'x'}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{0xC3}, "incomplete utf-8 byte sequence from index 0"},
      {{'a', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
      {{0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 0"},
      // An invalid sequence before an incomplete one is reported first.
      {{0x80, 0xC3}, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto e = validate_utf8(c.bytes);
    if (!c.error) {
      // The streamed text is evaluated only if the expectation fails, so an empty result is not
      // dereferenced.
      EXPECT_FALSE(e.has_value()) << e->text();
    } else {
      // A fatal assertion, because the next line dereferences the result.
      ASSERT_TRUE(e.has_value()) << c.error;
      EXPECT_EQ(e->text(), c.error);
    }
  }
}

}  // namespace
}  // namespace talo
