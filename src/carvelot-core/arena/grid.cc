/*
 * Checks the dimensions first, then marks obstacles one by one, dropping the partly filled grid at
 * the first one outside.
 */
#include "carvelot-core/arena/grid.h"

namespace carvelot::arena {

std::optional<Grid> Grid::create(std::uint16_t width, std::uint16_t height,
                                 std::span<const CellPosition> obstacles) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
  // At most 256 × 256 = 65536, which fits 32 bits.
  const std::uint32_t cells = std::uint32_t{width} * height;
  if (cells > kMaxCells || obstacles.size() > cells) return std::nullopt;
  Grid grid(width, height);
  for (const auto& [x, y] : obstacles) {
    if (!grid.contains(x, y)) return std::nullopt;
    grid.cells_[grid.index(x, y)] = 1;
  }
  return grid;
}

}  // namespace carvelot::arena
