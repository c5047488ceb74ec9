/*
 * Pins the exact text of both statistics formats, with no samples and with a few whose results can
 * be worked out by hand.
 */
#include "talo-host/window/window_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo {
namespace {

using std::chrono::microseconds;

TEST(WindowStats, Line) {
  EXPECT_EQ(window_stats_line({}, {}),
            "[fenêtre] images reçues=0 remplacées=0 rejetées=0 | soumissions GDI=0 moyenne=0.000 ms max=0.000 ms");

  // The total is 2162 µs over 3 paints, 720.67 µs each, which rounds to 0.721 ms. The longest
  // comes first, so the shorter ones after it must not replace the maximum.
  PaintStats paints;
  paints.add(microseconds(1500));
  paints.add(microseconds(250));
  paints.add(microseconds(412));
  EXPECT_EQ(window_stats_line({7, 2, 1}, paints),
            "[fenêtre] images reçues=7 remplacées=2 rejetées=1 | soumissions GDI=3 moyenne=0.721 ms max=1.500 ms");
}

// The longest time between two frames read by the display in a row, from the second one on.
TEST(WindowStats, DisplayGaps) {
  struct Case {
    std::vector<int> arrivals_us;
    const char* args;
  };
  // In the last case the gaps are 16, 33.25 and 15.75 ms: the longest lies in the middle, so
  // keeping just the first or last gap would fail.
  const Case cases[] = {
      {{}, "\"images_prises\": 5, \"images_au_serveur\": 0, \"ecart_serveur_max_ms\": 0.000"},
      {{40000}, "\"images_prises\": 5, \"images_au_serveur\": 1, \"ecart_serveur_max_ms\": 0.000"},
      {{1000, 17000, 50250, 66000},
       "\"images_prises\": 5, \"images_au_serveur\": 4, \"ecart_serveur_max_ms\": 33.250"},
  };
  const std::chrono::steady_clock::time_point origin{};
  for (const Case& c : cases) {
    DisplayStats display;
    for (const int at : c.arrivals_us) display.add(origin + microseconds(at));
    EXPECT_EQ(display_stats_args(5, display), c.args);
  }
}

}  // namespace
}  // namespace talo
