#include "platform/text_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo::platform {
namespace {

TEST(TextFit, KeepsWholeCharactersBeforeTheEllipsis) {
  struct Case {
    std::vector<int> advances;
    int available;
    std::size_t count;
    bool ellipsis;
    int width;
  };
  const Case cases[] = {
      {{10, 10, 10}, 30, 3, false, 30},      // exactly as wide as the room
      {{10, 10, 10, 10}, 30, 2, true, 29},   // two characters and "..." (9) fit, three do not
      {{10, 10, 10, 10}, 28, 1, true, 19},
      {{10, 10}, 12, 0, true, 9},            // only "..." is left
      {{}, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    const FittedLine line = fit_line(c.advances, 9, c.available);
    EXPECT_EQ(line.count, c.count) << c.available;
    EXPECT_EQ(line.ellipsis, c.ellipsis) << c.available;
    EXPECT_EQ(line.width, c.width) << c.available;
  }
}

}  // namespace
}  // namespace talo::platform
