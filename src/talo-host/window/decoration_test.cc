/*
 * Checks the operations append_decoration produces, by position in the list: 0 to 63 are the
 * bands, 64 to 67 the diamonds, 68 the title, 69 the ring, 70 the mat, 71 to 78 the corner bars
 * and 79 the footer. Adding or reordering an operation shifts these indices in both tests.
 * std::get throws on another kind of operation, so each access also checks the type.
 */
#include "talo-host/window/decoration.h"

#include <gtest/gtest.h>

#include <variant>

namespace talo {
namespace {

using platform::Color;
using platform::Point;
using platform::PolygonFill;
using platform::RectFill;
using platform::TextItem;

constexpr Color kGold{240, 178, 84};

// The decoration of the first window at 96 DPI, 720 × 740, with every position worked out by
// hand: 64 bands, 4 diamonds, the title, ring and mat, 8 corner bars, the footer.
TEST(Decoration, GeometryAndColoursAt96Dpi) {
  std::vector<DrawOp> ops;
  append_decoration({720, 740}, 96, {}, ops);
  ASSERT_EQ(ops.size(), 64u + 4 + 1 + 2 + 8 + 1);

  // Carrying each bottom over as the next expected top proves that the bands tile the height
  // without gaps.
  int next_top = 0;
  for (int i = 0; i < 64; ++i) {
    const auto& band = std::get<RectFill>(ops[i]);
    EXPECT_EQ(band.rect.top, next_top) << i;
    EXPECT_EQ(band.rect.left, 0);
    EXPECT_EQ(band.rect.right, 720);
    next_top = band.rect.bottom;
  }
  EXPECT_EQ(next_top, 740);
  EXPECT_EQ(std::get<RectFill>(ops[0]).color, (Color{24, 44, 46}));
  // A middle band pins the truncating interpolation, which the two end colours alone would not.
  EXPECT_EQ(std::get<RectFill>(ops[32]).color, (Color{18, 32, 36}));
  EXPECT_EQ(std::get<RectFill>(ops[63]).color, (Color{11, 20, 26}));

  const auto diamond = [&](std::size_t i) { return std::get<PolygonFill>(ops[i]); };
  using Points = std::array<Point, 4>;
  EXPECT_EQ(diamond(64).points, (Points{{{301, 25}, {312, 30}, {301, 35}, {290, 30}}}));
  EXPECT_EQ(diamond(64).color, (Color{92, 190, 160}));
  EXPECT_EQ(diamond(65).points, (Points{{{289, 31}, {300, 36}, {289, 41}, {278, 36}}}));
  EXPECT_EQ(diamond(65).color, (Color{52, 82, 80}));
  EXPECT_EQ(diamond(66).points, (Points{{{313, 31}, {324, 36}, {313, 41}, {302, 36}}}));
  EXPECT_EQ(diamond(66).color, (Color{52, 82, 80}));
  EXPECT_EQ(diamond(67).points, (Points{{{301, 37}, {312, 42}, {301, 47}, {290, 42}}}));
  EXPECT_EQ(diamond(67).color, kGold);

  const auto& title = std::get<TextItem>(ops[68]);
  EXPECT_EQ(title.text, "TALO");
  // The left edge is 277 + 48 + 14 = 339: the group's start, four emblem units and the gap.
  EXPECT_EQ(title.rect, (Rect{339, 0, 443, 72}));
  EXPECT_EQ(title.face, "Georgia");
  EXPECT_EQ(title.height, 32);
  EXPECT_EQ(title.spacing, 5);
  EXPECT_EQ(title.color, (Color{244, 234, 214}));

  // The picture is at (104, 126, 616, 638) here; the ring lies 7 pixels outside it and the mat 6.
  EXPECT_EQ(std::get<RectFill>(ops[69]).rect, (Rect{97, 119, 623, 645}));
  EXPECT_EQ(std::get<RectFill>(ops[69]).color, (Color{52, 82, 80}));
  EXPECT_EQ(std::get<RectFill>(ops[70]).rect, (Rect{98, 120, 622, 644}));
  EXPECT_EQ(std::get<RectFill>(ops[70]).color, (Color{8, 14, 18}));

  // Corners of the picture grown by 9, in the order top left, top right, bottom left, bottom
  // right, with the horizontal bar first in each pair.
  const Rect bars[] = {{95, 117, 121, 120}, {95, 117, 98, 143},  {599, 117, 625, 120}, {622, 117, 625, 143},
                       {95, 644, 121, 647}, {95, 621, 98, 647},  {599, 644, 625, 647}, {622, 621, 625, 647}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::get<RectFill>(ops[71 + i]).rect, bars[i]) << i;
    EXPECT_EQ(std::get<RectFill>(ops[71 + i]).color, kGold) << i;
  }

  const auto& footer = std::get<TextItem>(ops[79]);
  // The margin of 18 insets both sides, and the top is 740 - 48.
  EXPECT_EQ(footer.rect, (Rect{18, 692, 702, 740}));
  EXPECT_EQ(footer.face, "Segoe UI");
  EXPECT_EQ(footer.height, 14);
  EXPECT_EQ(footer.spacing, 0);
  EXPECT_EQ(footer.color, (Color{150, 174, 168}));
}

// At 192 DPI every length doubles, the ring too (it is at least one pixel wide).
TEST(Decoration, RingFollowsTheDpi) {
  std::vector<DrawOp> ops;
  append_decoration({1440, 1480}, 192, {}, ops);
  const Rect ring = std::get<RectFill>(ops[69]).rect;
  const Rect mat = std::get<RectFill>(ops[70]).rect;
  EXPECT_EQ(mat.left - ring.left, 2);
  EXPECT_EQ(ring.bottom - mat.bottom, 2);
}

}  // namespace
}  // namespace talo
