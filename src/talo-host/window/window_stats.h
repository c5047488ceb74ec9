// The window's statistics line, printed on standard error when the window ends: the relay's
// counters and the paint timings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "talo-host/window/frame_slot.h"

namespace talo {

struct PaintStats {
  std::uint64_t count = 0;  // paints handled, also those that drew nothing
  std::chrono::steady_clock::duration total{};
  std::chrono::steady_clock::duration max{};

  void add(std::chrono::steady_clock::duration took);
};

// The line without its line feed; times in milliseconds with three decimals, the mean over at
// least one paint.
std::string window_stats_line(const FrameCounters& frames, const PaintStats& paints);

}  // namespace talo
