#include "chaos/chaos_plan.h"

#include <gtest/gtest.h>

#include <map>

namespace talo::chaos {
namespace {

bool same(const EnginePlan& x, const EnginePlan& y) {
  return x.engine == y.engine && x.fault == y.fault && x.direction == y.direction && x.tag == y.tag &&
         x.occurrence == y.occurrence && x.amount == y.amount && x.variant == y.variant;
}

TEST(ChaosPlan, DrawnPlansSurviveTheirFileAndASeedAlwaysGivesTheSamePlan) {
  std::map<std::string, int> rows;
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    const RunPlan plan = draw_plan(seed, "/p/A/real", "/p/B/real");
    for (const EnginePlan* p : {&plan.a, &plan.b}) {
      const auto back = parse_plan(plan_text(*p));
      ASSERT_TRUE(back) << plan_text(*p);
      EXPECT_TRUE(same(*back, *p)) << plan_text(*p);
    }
    const RunPlan again = draw_plan(seed, "/p/A/real", "/p/B/real");
    EXPECT_TRUE(same(again.a, plan.a) && same(again.b, plan.b)) << seed;
    ++rows[plan_row(plan)];
  }
  // Every fault is drawn for both engines, and on both directions where it has one.
  for (const char* row : {"none", "both", "greet A", "greet B", "slow A", "slow B", "kill A out", "kill B in",
                          "stall A in", "stall B out", "truncate A out", "truncate B in", "corrupt A in",
                          "corrupt B out", "duplicate A out", "duplicate B in"}) {
    EXPECT_GT(rows[row], 0) << row;
  }
}

// The host is ended in about the share of sessions asked for, by each signal, early and late;
// a seed always gives the same end, and so does a window session's plan.
TEST(ChaosPlan, HostEndsComeAtTheShareAskedForByEverySignal) {
  std::map<std::string, int> signals;
  int ended = 0, early = 0;
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    const HostKill kill = draw_host_kill(seed, 25);
    EXPECT_EQ(draw_host_kill(seed, 25).at_ms, kill.at_ms);
    EXPECT_EQ(draw_host_kill(seed, 0).end, HostEnd::Itself);
    EXPECT_NE(draw_host_kill(seed, 100).end, HostEnd::Itself);
    if (kill.end == HostEnd::Itself) continue;
    ++ended;
    ++signals[host_end_name(kill.end)];
    EXPECT_LT(kill.at_ms, 6000u);
    early += kill.at_ms < 800;
    const WindowPlan window = draw_window_plan(seed);
    ASSERT_EQ(window.clicks_ms.size(), 2u);
    EXPECT_LT(window.clicks_ms[0], window.clicks_ms[1]);
    EXPECT_LT(window.kill.at_ms, 1500u);
    EXPECT_NE(window.kill.end, HostEnd::Itself);
  }
  EXPECT_GT(ended, 400);
  EXPECT_LT(ended, 600);
  EXPECT_GT(early, ended / 2);
  EXPECT_LT(early, ended);
  for (const char* name : {"SIGKILL", "SIGTERM", "SIGINT"}) EXPECT_GT(signals[name], ended / 5) << name;
}

TEST(ChaosPlan, RefusesPlansItCannotCarryOut) {
  const std::string good = "engine /e\nfault stall\ndirection in\ntag 6\noccurrence 3\namount 150\nvariant 0\n";
  const auto plan = parse_plan(good);
  ASSERT_TRUE(plan);
  EXPECT_EQ(describe(*plan), "stall in Delta#3 150ms");
  for (const char* bad : {"fault stall\n", "engine /e\nfault melt\n", "engine /e\ndirection up\n",
                          "engine /e\ntag 13\n", "engine /e\namount -1\n", "engine /e\ncolour red\n"}) {
    EXPECT_FALSE(parse_plan(bad)) << bad;
  }
}

}  // namespace
}  // namespace talo::chaos
