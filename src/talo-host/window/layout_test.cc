#include "talo-host/window/layout.h"

#include <gtest/gtest.h>

namespace talo {
namespace {

TEST(Layout, PictureRectangle) {
  struct Case {
    Size client;
    int dpi;
    int scale;
    Rect picture;
  };
  const Case cases[] = {
      {{704, 701}, 96, 4, {96, 106, 608, 618}},
      {{720, 740}, 96, 4, {104, 126, 616, 638}},
      {{400, 440}, 96, 2, {72, 104, 328, 360}},
      {{300, 300}, 96, 1, {86, 98, 214, 226}},       // room for 128 but not for 256
      {{100, 100}, 96, 1, {-14, -2, 114, 126}},      // no room at all: still 128 × 128, never 0
      {{10, 10}, 96, 1, {-59, -47, 69, 81}},         // negative space divides toward zero
      {{1080, 1110}, 144, 6, {156, 189, 924, 957}},  // 1.5 × margins, header and footer
  };
  for (const Case& c : cases) {
    const PictureLayout layout = picture_layout(c.client, c.dpi);
    EXPECT_EQ(layout.scale, c.scale) << c.client.width << "x" << c.client.height << " @" << c.dpi;
    EXPECT_EQ(layout.picture, c.picture) << c.client.width << "x" << c.client.height << " @" << c.dpi;
  }
}

TEST(Layout, InitialAndMinimumSizes) {
  struct Case {
    int dpi;
    Size initial;
    Size minimum;
  };
  const Case cases[] = {
      {96, {720, 740}, {400, 440}},
      {144, {1080, 1110}, {600, 660}},
      {120, {900, 925}, {500, 550}},
      {72, {540, 555}, {400, 440}},  // below 96 DPI the minimum does not shrink
  };
  for (const Case& c : cases) {
    EXPECT_EQ(initial_client_size(c.dpi), c.initial) << c.dpi;
    EXPECT_EQ(minimum_size(c.dpi), c.minimum) << c.dpi;
  }
}

}  // namespace
}  // namespace talo
