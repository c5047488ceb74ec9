#include "talo-host/window/window_stats.h"

#include <gtest/gtest.h>

namespace talo {
namespace {

using std::chrono::microseconds;

TEST(WindowStats, Line) {
  EXPECT_EQ(window_stats_line({}, {}),
            "[fenêtre] images reçues=0 remplacées=0 rejetées=0 | soumissions GDI=0 moyenne=0.000 ms max=0.000 ms");

  PaintStats paints;
  paints.add(microseconds(1500));
  paints.add(microseconds(250));
  paints.add(microseconds(412));
  EXPECT_EQ(window_stats_line({7, 2, 1}, paints),
            "[fenêtre] images reçues=7 remplacées=2 rejetées=1 | soumissions GDI=3 moyenne=0.721 ms max=1.500 ms");
}

}  // namespace
}  // namespace talo
