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
  std::optional<std::pair<int, int>> pending_ms;  // the pending switch, start and end
  std::vector<int> lateness_ms;
};

TEST(TickLateness, ReplaysTheLoopsSchedule) {
  const Case cases[] = {
      {"on time", {0, 16, 32, 48}, std::nullopt, {0, 0, 0}},
      {"a little late, the grid stays", {0, 19, 32, 50}, std::nullopt, {3, 0, 2}},
      // A tick 87 ms late is 87 ms late, not 7 ms into a later period; the loop then makes up
      // no tick: the next is due at once, and the grid restarts from there.
      {"a tick many periods late", {0, 16, 119, 120, 135}, std::nullopt, {0, 87, 1, 0}},
      {"exactly one period late", {0, 32, 33, 48}, std::nullopt, {16, 1, 0}},
      // The tick due at 32 fell while the switch was pending (30 to 34): unseen, stepped over.
      {"a tick unseen while the switch was pending", {0, 16, 48, 64}, std::pair{30, 34}, {0, 0, 0}},
      {"a tick due just before the switch began", {0, 16, 48}, std::pair{33, 35}, {0, 0}},
      {"a switch between two ticks", {0, 16, 32}, std::pair{20, 21}, {0, 0}},
      {"a late tick after the switch", {0, 16, 52}, std::pair{20, 21}, {0, 20}},
  };
  for (const Case& c : cases) {
    const TickClock::time_point origin{};
    std::vector<TickClock::time_point> seen;
    for (int ms : c.seen_ms) seen.push_back(origin + milliseconds(ms));
    std::optional<std::pair<TickClock::time_point, TickClock::time_point>> pending;
    if (c.pending_ms) pending.emplace(origin + milliseconds(c.pending_ms->first), origin + milliseconds(c.pending_ms->second));
    std::vector<int> got;
    for (auto late : tick_lateness(seen, kPeriod, pending)) {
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
