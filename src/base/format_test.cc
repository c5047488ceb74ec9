/*
 * Checks format_text on text, integers of several widths and a pattern with no arguments left.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace talo {
namespace {

TEST(FormatText, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(format_text("trou dans le journal : {} puis {}", std::uint64_t{5}, 7), "trou dans le journal : 5 puis 7");
  EXPECT_EQ(format_text("moteur {} saturé ou fermé : {}", "A", std::string("sending on a full channel")),
            "moteur A saturé ou fermé : sending on a full channel");
  EXPECT_EQ(format_text("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(format_text("hp {}", std::int32_t{-5}), "hp -5");
  EXPECT_EQ(format_text("{} ms", static_cast<detail::u128>(1234567)), "1234567 ms");
  // This minimum has no positive counterpart in i128, so append_arg adds 1 before negating and
  // adds it back as u128.
  EXPECT_EQ(format_text("{}", std::numeric_limits<detail::i128>::min()), "-170141183460469231731687303715884105728");
  // Without arguments the pattern is copied whole, placeholder included.
  EXPECT_EQ(format_text("sans argument {}"), "sans argument {}");
}

}  // namespace
}  // namespace talo
