// The battlefield: a rectangle of cells, each free or an obstacle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace carvelot::arena {

using CellPosition = std::pair<std::uint16_t, std::uint16_t>;  // (x, y)

class Grid {
 public:
  static constexpr std::uint32_t kMaxSide = 256;
  static constexpr std::uint32_t kMaxCells = 16384;

  // A grid of width × height free cells with the given obstacles, or nothing when a side is
  // not within 1..256, there are more than 16384 cells, more obstacle entries than cells
  // (repeats counted), or an obstacle outside the grid.
  static std::optional<Grid> create(std::uint16_t width, std::uint16_t height,
                                    std::span<const CellPosition> obstacles);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  // Row by row: the cell (x, y) is entry y × width + x; 0 free, 1 obstacle.
  const std::vector<std::uint8_t>& cells() const { return cells_; }

  bool contains(std::uint16_t x, std::uint16_t y) const { return x < width_ && y < height_; }
  // Only for a cell inside the grid.
  bool is_obstacle(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)] != 0; }

  friend bool operator==(const Grid&, const Grid&) = default;

 private:
  Grid(std::uint16_t width, std::uint16_t height)
      : width_(width), height_(height), cells_(std::size_t{width} * height, 0) {}
  std::size_t index(std::uint16_t x, std::uint16_t y) const { return std::size_t{y} * width_ + x; }

  std::uint16_t width_;
  std::uint16_t height_;
  std::vector<std::uint8_t> cells_;
};

}  // namespace carvelot::arena
