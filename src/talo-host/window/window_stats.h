// The window's statistics line, printed on standard error when the window ends: the relay's
// counters and the paint timings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "talo-host/window/frame_slot.h"

namespace talo {

struct PaintStats {
  std::uint64_t count = 0;  // paints handled, also those that drew nothing
  std::chrono::steady_clock::duration total{};
  std::chrono::steady_clock::duration max{};

  void add(std::chrono::steady_clock::duration took);
};

// When the frames were found read by the display, where the platform tells (see
// WindowClient::frame_at_display): how many, and the longest time between two in a row.
struct DisplayStats {
  std::uint64_t count = 0;
  std::chrono::steady_clock::duration max_gap{};
  std::optional<std::chrono::steady_clock::time_point> last;

  void add(std::chrono::steady_clock::time_point at);
};

// The trace's record of the window's end, as JSON members: the frames taken from the relay, those
// found read by the display and the longest time between two of those, in milliseconds with three
// decimals.
std::string display_stats_args(std::uint64_t frames_taken, const DisplayStats& display);

// The line without its line feed; times in milliseconds with three decimals, the mean over at
// least one paint.
std::string window_stats_line(const FrameCounters& frames, const PaintStats& paints);

}  // namespace talo
