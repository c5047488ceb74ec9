/*
 * Runs a table of sizes and obstacle lists through Grid::create, checking acceptance and, for
 * accepted grids, the reported dimensions, then checks the order of the cells on a small grid.
 */
#include "carvelot-core/arena/grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace carvelot::arena {
namespace {

struct GridCase {
  std::string name;
  std::uint16_t width;
  std::uint16_t height;
  std::vector<CellPosition> obstacles;
  bool accepted;
};

TEST(GridTest, LimitsAndObstacles) {
  // 256 × 64 and 128 × 128 both hit the limit of 16384 cells exactly; 256 × 65 = 16640 exceeds it
  // with both sides still in range.
  const std::vector<GridCase> cases = {
      {"256x64", 256, 64, {}, true},
      {"128x128", 128, 128, {}, true},
      {"1x256", 1, 256, {}, true},
      {"256x65", 256, 65, {}, false},
      {"0x5", 0, 5, {}, false},
      {"5x0", 5, 0, {}, false},
      {"257x1", 257, 1, {}, false},
      {"two repeated entries on 2 cells", 2, 1, {{0, 0}, {0, 0}}, true},
      {"three repeated entries on 2 cells", 2, 1, {{0, 0}, {0, 0}, {0, 0}}, false},
      {"obstacle at x = width", 4, 3, {{4, 0}}, false},
      {"obstacle at y = height", 4, 3, {{0, 3}}, false},
      {"obstacle on the last cell", 4, 3, {{3, 2}}, true},
  };
  for (const auto& c : cases) {
    auto grid = Grid::create(c.width, c.height, c.obstacles);
    EXPECT_EQ(grid.has_value(), c.accepted) << c.name;
    if (grid) {
      EXPECT_EQ(grid->width(), c.width) << c.name;
      EXPECT_EQ(grid->height(), c.height) << c.name;
      EXPECT_EQ(grid->cells().size(), std::size_t{c.width} * c.height) << c.name;
    }
  }
}

TEST(GridTest, CellsAreRowByRow) {
  // With width 3, (1, 0) is entry 1 and (2, 1) is entry 1 × 3 + 2 = 5; the repeated entry writes
  // the same 1 again.
  const std::vector<CellPosition> obstacles = {{1, 0}, {2, 1}, {2, 1}};
  auto grid = Grid::create(3, 2, obstacles);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->cells(), (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(grid->is_obstacle(2, 1));
  EXPECT_FALSE(grid->is_obstacle(1, 1));
}

}  // namespace
}  // namespace carvelot::arena
