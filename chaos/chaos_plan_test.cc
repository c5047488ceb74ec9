/*
 * Draws plans over thousands of seeds and checks them in two ways. Exact properties must hold for
 * each seed: the same plan on a second draw, an unchanged plan after plan_text and parse_plan, and
 * times and counts within their bounds. Shares are tallied over the whole loop and compared
 * afterwards with wide margins around the percentage asked for. The seeds are fixed ranges
 * starting at 1, so a failure repeats on the next run, and many checks print the seed or the plan
 * text that broke them. A few smaller tests use plans and texts written by hand to fix the exact
 * wording of rows, descriptions and refusals.
 */
#include "chaos/chaos_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talo::chaos {
namespace {

// Compares all seven fields of EnginePlan. A field added there must be added here too, or the
// round-trip and same-seed checks would pass while that field is lost or varies.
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
      // Stops the test here, since the next line dereferences the result.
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
    // Indexing the map inserts 0 for a row that was never drawn, so a missing row fails as 0 > 0
    // and is named in the message.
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
    // Seeds whose host ends by itself also skip the window checks below, which therefore run on
    // about a quarter of the seeds.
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
  // 25 percent of 2000 seeds is 500 ends; the bounds leave 100 on either side.
  EXPECT_GT(ended, 400);
  EXPECT_LT(ended, 600);
  // More than half of the ends must fall before 800 ms, but not all of them, so that the late ones
  // are known to occur.
  EXPECT_GT(early, ended / 2);
  EXPECT_LT(early, ended);
  // With 500 ends an even split gives each signal about 167; the test asks for more than 100.
  for (const char* name : {"SIGKILL", "SIGTERM", "SIGINT"}) EXPECT_GT(signals[name], ended / 5) << name;
}

// A third of the sessions make several handovers, from 2 to 8, each launch with a plan of its
// own that survives its file; the others keep the plans their seed gave a session of one.
TEST(ChaosPlan, SessionsOfSeveralHandoversGiveEveryLaunchItsOwnPlan) {
  const SessionDraw how;
  std::map<std::uint32_t, int> handovers;
  int several = 0, reread = 0, launches = 0, faulted = 0, late_triggers = 0, differing = 0;
  std::map<std::string, int> faults;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    const SessionPlan plan = draw_session_plan(seed, how, "/p/A/real", "/p/B/real");
    const SessionPlan again = draw_session_plan(seed, how, "/p/A/real", "/p/B/real");
    ASSERT_EQ(again.handovers, plan.handovers);
    if (!plan.several()) {
      const RunPlan one = draw_plan(seed, "/p/A/real", "/p/B/real");
      ASSERT_EQ(plan.a.size(), 1u);
      ASSERT_EQ(plan.b.size(), 1u);
      EXPECT_TRUE(same(plan.a[0], one.a) && same(plan.b[0], one.b)) << seed;
      EXPECT_EQ(plan_row(plan), plan_row(one));
      continue;
    }
    ++several;
    ++handovers[plan.handovers];
    reread += plan.reread_key;
    // Both builds get as many plans as there are handovers, since either may be launched that
    // often.
    ASSERT_EQ(plan.a.size(), plan.handovers);
    ASSERT_EQ(plan.b.size(), plan.handovers);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(plan_row(plan).rfind("releves ", 0), 0u) << plan_row(plan);
    for (const char build : {'A', 'B'}) {
      for (std::uint32_t launch = 1; launch <= plan.handovers; ++launch) {
        const EnginePlan p = plan.launch_plan(build, launch);
        EXPECT_EQ(p.engine, build == 'A' ? "/p/A/real" : "/p/B/real");
        const auto back = parse_plan(plan_text(p));
        ASSERT_TRUE(back) << plan_text(p);
        EXPECT_TRUE(same(*back, p)) << plan_text(p);
        EXPECT_TRUE(same(plan.launch_plan(build, launch), again.launch_plan(build, launch))) << seed;
        ++launches;
        if (p.fault == Fault::None) continue;
        ++faulted;
        ++faults[fault_name(p.fault)];
        // Counts triggers deep into a launch's messages, on the two tags for which the test
        // expects occurrences past 25; no occurrence may exceed 50.
        late_triggers += (p.tag == 2 || p.tag == 6) && p.occurrence > 25;
        EXPECT_LE(p.occurrence, 50u);
      }
      // A session of several has at least two handovers, so launches 1 and 2 both have drawn
      // plans. Each build is compared separately, so one session can add 2.
      differing += !same(plan.launch_plan(build, 1), plan.launch_plan(build, 2));
      // A launch beyond those drawn has no fault, and the build's engine all the same.
      const EnginePlan beyond = plan.launch_plan(build, plan.handovers + 1);
      EXPECT_EQ(beyond.fault, Fault::None);
      EXPECT_EQ(beyond.engine, build == 'A' ? "/p/A/real" : "/p/B/real");
    }
  }
  // A 33 percent share of 3000 seeds is about 990 sessions.
  EXPECT_GT(several, 800);
  EXPECT_LT(several, 1200);
  // Seven counts are possible, 2 to 8, so an even share is a seventh of the sessions; half of that
  // is enough.
  for (std::uint32_t n = 2; n <= kMaxChaosHandovers; ++n) EXPECT_GT(handovers[n], several / 14) << n;
  // The loop above has already created the keys 2 to 8 by indexing, so this fails only if some
  // other count was drawn.
  EXPECT_EQ(handovers.size(), kMaxChaosHandovers - 1);
  EXPECT_GT(reread, several / 3);
  EXPECT_LT(reread, several * 2 / 3);
  // The default fault share is 20 percent, a fifth of the launches, which lies between these two
  // bounds.
  EXPECT_GT(faulted, launches / 7);
  EXPECT_LT(faulted, launches / 3);
  for (const char* fault : {"kill", "stall", "truncate", "corrupt", "duplicate", "greet", "slow"}) {
    EXPECT_GT(faults[fault], 0) << fault;
  }
  EXPECT_GT(late_triggers, 0);
  EXPECT_GT(differing, several / 5);
}

// For every seed, the share of sessions that make several handovers, and how many each one
// makes, follow the driver's --releves-share and --releves.
TEST(ChaosPlan, TheShareAndCountOfSeveralHandoversObeyTheDriversOptions) {
  struct Case {
    SessionDraw how;
    std::uint32_t handovers;  // every session's, or 0 for "one or from 2 to 8"
    bool any_several;
  };
  // The three numbers are the share of several, the share of launches with a fault, and the forced
  // count. A forced count wins over the share both ways: 1 beats a share of 100, and 5 beats a
  // share of 0.
  const Case cases[] = {
      {{0, 20, 0}, 1, false},
      {{100, 20, 0}, 0, true},
      {{100, 20, 1}, 1, false},
      {{0, 20, 5}, 5, true},
      {{33, 0, 8}, 8, true},
  };
  for (const auto& c : cases) {
    bool any = false;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      const SessionPlan plan = draw_session_plan(seed, c.how, "/a", "/b");
      any |= plan.several();
      if (c.handovers != 0) {
        EXPECT_EQ(plan.handovers, c.handovers) << seed;
      } else {
        // The one case that comes here has a share of 100, so a session of one handover fails it.
        EXPECT_TRUE(plan.handovers >= 2 && plan.handovers <= kMaxChaosHandovers) << seed;
      }
      if (c.how.launch_fault_percent == 0 && plan.several()) {
        EXPECT_EQ(plan_row(plan), "releves none") << seed;
      }
    }
    EXPECT_EQ(any, c.any_several) << c.how.several_percent << " " << c.how.forced_handovers;
  }
}

TEST(ChaosPlan, TheRowOfASessionOfSeveralHandoversNamesTheirFaults) {
  const EnginePlan none{"/e"};
  // The kill plan keeps the default direction, tag 0 and occurrence 1, which describe() shows as
  // "out any#1". The slow plan shows only its delay.
  EnginePlan kill{"/e", Fault::Kill}, slow{"/e", Fault::Slow, Direction::FromEngine, 0, 1, 400};
  struct Case {
    std::vector<EnginePlan> a, b;
    const char* row;
    const char* description;
  };
  const Case cases[] = {
      {{none, none}, {none, none}, "releves none", "none"},
      {{none, kill}, {kill, none}, "releves kill", "A2: kill out any#1, B1: kill out any#1"},
      {{slow, none}, {none, kill}, "releves mixed", "A1: slow 400ms, B2: kill out any#1"},
  };
  for (const auto& c : cases) {
    SessionPlan plan;
    // Left at its default of 1, the plan would be given the row of a session of one handover.
    plan.handovers = 2;
    plan.a = c.a;
    plan.b = c.b;
    EXPECT_EQ(plan_row(plan), c.row);
    EXPECT_EQ(describe(plan), c.description);
  }
}

// Sessions of several handovers take longer: their host is ended within their usual length
// as often as a session of one within its 800 ms.
TEST(ChaosPlan, HostEndsOfSessionsOfSeveralHandoversSpreadOverThem) {
  int ended = 0, early = 0, past_one = 0;
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    const HostKill kill = draw_host_kill(seed, 100, 8);
    // The number of handovers may move the time of the end, but not the signal chosen for the
    // seed.
    EXPECT_EQ(draw_host_kill(seed, 100, 1).end, kill.end);
    ++ended;
    // For 8 handovers the usual length is 700 + 300 × 8 = 3100 ms, so the latest end allowed is
    // just under 8300 ms.
    EXPECT_LT(kill.at_ms, 700u + 300 * 8 + 5200);
    early += kill.at_ms < 700 + 300 * 8;
    past_one += kill.at_ms >= 800 && kill.at_ms < 700 + 300 * 8;
  }
  EXPECT_GT(early, ended * 7 / 10);
  // Ends from 800 to 3099 ms must be more than half of the total, which would fail if the times
  // were still drawn within the 800 ms of a single handover.
  EXPECT_GT(past_one, ended / 2);
}

TEST(ChaosPlan, RefusesPlansItCannotCarryOut) {
  const std::string good = "engine /e\nfault stall\ndirection in\ntag 6\noccurrence 3\namount 150\nvariant 0\n";
  const auto plan = parse_plan(good);
  ASSERT_TRUE(plan);
  EXPECT_EQ(describe(*plan), "stall in Delta#3 150ms");
  // The first text lacks an engine. The others name one and then break a single line each: an
  // unknown fault, direction, tag or key, or a negative amount.
  for (const char* bad : {"fault stall\n", "engine /e\nfault melt\n", "engine /e\ndirection up\n",
                          "engine /e\ntag 13\n", "engine /e\namount -1\n", "engine /e\ncolour red\n"}) {
    EXPECT_FALSE(parse_plan(bad)) << bad;
  }
}

}  // namespace
}  // namespace talo::chaos
