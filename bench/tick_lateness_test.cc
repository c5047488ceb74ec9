#include "tick_lateness.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo::bench {
namespace {

using std::chrono::milliseconds;
constexpr auto kPeriod = milliseconds(16);

struct Case {
  const char* what;
  std::vector<int> seen_ms;                      // the instants the mode step saw, from 0
  std::vector<std::pair<int, int>> pending_ms;  // the pending switches, start and end
  std::vector<int> lateness_ms;
};

TEST(TickLateness, ReplaysTheLoopsSchedule) {
  const Case cases[] = {
      {"on time", {0, 16, 32, 48}, {}, {0, 0, 0}},
      {"a little late, the grid stays", {0, 19, 32, 50}, {}, {3, 0, 2}},
      // A tick 87 ms late is 87 ms late, not 7 ms into a later period; the loop then makes up
      // no tick: the next is due at once, and the grid restarts from there.
      {"a tick many periods late", {0, 16, 119, 120, 135}, {}, {0, 87, 1, 0}},
      {"exactly one period late", {0, 32, 33, 48}, {}, {16, 1, 0}},
      // The tick due at 32 fell while the switch was pending (30 to 34): unseen, stepped over.
      {"a tick unseen while the switch was pending", {0, 16, 48, 64}, {{30, 34}}, {0, 0, 0}},
      {"a tick due just before the switch began", {0, 16, 48}, {{33, 35}}, {0, 0}},
      {"a switch between two ticks", {0, 16, 32}, {{20, 21}}, {0, 0}},
      {"a late tick after the switch", {0, 16, 52}, {{20, 21}}, {0, 20}},
      // Several handovers: each switch steps over the ticks that fell while it was pending, and
      // only those; a switch between two ticks steps over none.
      {"a tick unseen in each of two switches", {0, 16, 48, 64, 80, 112}, {{30, 34}, {94, 98}}, {0, 0, 0, 0, 0}},
      {"a switch between ticks, then one over a tick", {0, 16, 32, 64, 80}, {{20, 21}, {47, 50}}, {0, 0, 0, 0}},
      {"a tick late between two switches", {0, 16, 48, 67, 96}, {{30, 34}, {78, 82}}, {0, 0, 3, 0}},
      {"a late tick not taken for one a switch hid", {0, 16, 48, 64}, {{20, 21}, {60, 62}}, {0, 16, 0}},
  };
  for (const Case& c : cases) {
    const TickClock::time_point origin{};
    std::vector<TickClock::time_point> seen;
    for (int ms : c.seen_ms) seen.push_back(origin + milliseconds(ms));
    std::vector<PendingSwitch> pending;
    for (auto [start, end] : c.pending_ms) pending.emplace_back(origin + milliseconds(start), origin + milliseconds(end));
    std::vector<int> got;
    for (auto late : tick_lateness(seen, kPeriod, std::span<const PendingSwitch>(pending))) {
      got.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(late).count()));
    }
    EXPECT_EQ(got, c.lateness_ms) << c.what;
  }
}

TEST(TickLateness, NothingBeforeTheSecondTick) {
  EXPECT_TRUE(tick_lateness({}, kPeriod, std::nullopt).empty());
  const std::vector<TickClock::time_point> one{TickClock::time_point{}};
  EXPECT_TRUE(tick_lateness(one, kPeriod, std::nullopt).empty());
}

}  // namespace
}  // namespace talo::bench
