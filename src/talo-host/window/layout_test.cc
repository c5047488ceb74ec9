#include "talo-host/window/layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

namespace talo::platform {
// Sizes read as 720x740 in the failures.
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
}  // namespace talo::platform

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

TEST(Layout, SizeAfterDpiChange) {
  struct Case {
    Size chosen;
    int chosen_dpi;
    int dpi;
    Size size;
  };
  constexpr int kMax = std::numeric_limits<int>::max();
  const Case cases[] = {
      {{720, 740}, 96, 96, {720, 740}},
      {{720, 740}, 96, 100, {750, 770}},    // 770.8 truncated
      {{720, 740}, 96, 144, {1080, 1110}},  // the design size at 144 DPI
      {{1080, 1110}, 144, 96, {720, 740}},
      {{1001, 999}, 120, 96, {800, 799}},
      {{500, 500}, 96, 144, {750, 750}},                 // above the minimum of 600 × 660 one way...
      {{500, 500}, 96, 72, {400, 440}},                  // ...below the 400 × 440 that holds under 96 DPI
      {{500, 700}, 96, 72, {400, 525}},                  // each side on its own
      {{65535, 65535}, 1, 99999, {kMax, kMax}},          // past 2^31: the largest size, not an overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(size_after_dpi_change(c.chosen, c.chosen_dpi, c.dpi), c.size)
        << c.chosen.width << "x" << c.chosen.height << " @" << c.chosen_dpi << " -> " << c.dpi;
  }
}

// A window as the platform drives it: a DPI change resizes it to the chosen size at the new DPI,
// and every size it takes, the one a DPI change gave included, comes back to it as a resize.
struct DrivenWindow {
  void change_dpi(int to) {
    dpi = to;
    size = chosen.at_dpi(to);
    chosen.resized(size, dpi);
  }
  void user_resize(Size to) {
    size = to;
    chosen.resized(size, dpi);
  }

  ChosenSize chosen;
  int dpi = 96;
  Size size = initial_client_size(96);
};

TEST(Layout, DpiChangesKeepTheSizeTheUserChose) {
  struct Step {
    int dpi;      // a DPI change to this DPI, or 0: the user resizes the window to `size`
    Size size;    // the window's size after the step
  };
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  const Scenario scenarios[] = {
      {"there and back", {{100, {750, 770}}, {96, {720, 740}}}},
      {"there and back, down first", {{90, {675, 693}}, {96, {720, 740}}}},
      {"through several DPIs", {{120, {900, 925}}, {100, {750, 770}}, {144, {1080, 1110}}, {96, {720, 740}}}},
      {"a resize at 96 DPI", {{0, {721, 741}}, {100, {751, 771}}, {96, {721, 741}}}},
      {"a resize between changes",
       {{120, {900, 925}}, {0, {1001, 999}}, {96, {800, 799}}, {144, {1201, 1198}}, {120, {1001, 999}}}},
      {"a resize to the size a change gave is no new choice", {{100, {750, 770}}, {0, {750, 770}}, {96, {720, 740}}}},
      {"the minimum holds without becoming the choice",
       {{0, {400, 440}}, {72, {400, 440}}, {96, {400, 440}}, {120, {500, 550}}, {0, {501, 550}}, {96, {400, 440}},
        {120, {501, 550}}}},
      {"one side at the minimum", {{0, {500, 700}}, {72, {400, 525}}, {144, {750, 1050}}, {96, {500, 700}}}},
  };
  for (const Scenario& s : scenarios) {
    DrivenWindow window;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      if (step.dpi == 0) {
        window.user_resize(step.size);
      } else {
        window.change_dpi(step.dpi);
      }
      EXPECT_EQ(window.size, step.size) << s.name << ", step " << i + 1;
    }
  }
}

// Fifty changes among 97 to 120 DPI and back to 96: at every step the window has the design size
// at that DPI, and it ends where it began.
TEST(Layout, ManyDpiChangesEndWhereTheyBegan) {
  DrivenWindow window;
  for (int k = 0; k < 49; ++k) {
    const int dpi = 97 + (k * 37 + 11) % 24;
    window.change_dpi(dpi);
    ASSERT_EQ(window.size, initial_client_size(dpi)) << "change " << k + 1 << " to " << dpi;
  }
  window.change_dpi(96);
  EXPECT_EQ(window.size, (Size{720, 740}));
}

}  // namespace
}  // namespace talo
