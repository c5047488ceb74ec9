#include "talo-engine/combat_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "talo-session/protocol/codec.h"

namespace talo {
namespace {

constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxTick = std::numeric_limits<std::uint32_t>::max();

// Applies `count` ticks numbered after the state's seq.
void tick(State& s, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_TRUE(apply(s, s.seq + 1, Tick{}));
}

TEST(CombatState, AcceptsOnlyTheNextSequenceNumber) {
  struct Case {
    std::uint64_t held;
    std::uint64_t received;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {5, 6, nullptr},
      {5, 7, "trou dans le journal : 5 puis 7"},
      {5, 5, "trou dans le journal : 5 puis 5"},
      {5, 4, "trou dans le journal : 5 puis 4"},
      {kMaxSeq, 0, nullptr},
      {kMaxSeq, 1, "trou dans le journal : 18446744073709551615 puis 1"},
      {0, kMaxSeq, "trou dans le journal : 0 puis 18446744073709551615"},
  };
  for (const auto& c : cases) {
    for (const Event& event : {Event{Tick{}}, Event{Sent{1}}, Event{Acked{1, 5}}}) {
      State s{c.held, 3, 2, {}, 0, {}, 0};
      const State before = s;
      auto done = apply(s, c.received, event);
      if (c.error) {
        ASSERT_FALSE(done) << debug_text(event);
        EXPECT_EQ(done.error().message(), c.error);
        EXPECT_EQ(s, before);
      } else {
        ASSERT_TRUE(done) << done.error().one_line();
        EXPECT_EQ(s.seq, c.received);
      }
    }
  }
}

TEST(CombatState, AttackAnimationLastsItsTicksAndPendingOutlivesIt) {
  State s{0, 10, {}, {}, 0, {}, 0};
  ASSERT_TRUE(apply(s, 1, Sent{4}));
  EXPECT_EQ(s.pending, 4u);
  EXPECT_EQ(s.attack_from, 10u);
  tick(s, 119);
  EXPECT_EQ(s.tick, 129u);
  EXPECT_EQ(s.attack_from, 10u);
  tick(s, 1);
  EXPECT_EQ(s.tick, 130u);
  EXPECT_EQ(s.attack_from, std::nullopt);
  EXPECT_EQ(s.pending, 4u);

  // A second Sent restarts the animation from the current tick and replaces pending.
  ASSERT_TRUE(apply(s, s.seq + 1, Sent{5}));
  tick(s, 50);
  ASSERT_TRUE(apply(s, s.seq + 1, Sent{6}));
  EXPECT_EQ(s.attack_from, 180u);
  EXPECT_EQ(s.pending, 6u);
}

TEST(CombatState, TickWrapsAndTheAnimationDifferenceIsModular) {
  State s{0, kMaxTick - 2, {}, {}, 0, {}, 0};
  ASSERT_TRUE(apply(s, 1, Sent{1}));
  tick(s, 3);
  EXPECT_EQ(s.tick, 0u);
  EXPECT_EQ(s.attack_from, kMaxTick - 2);
  tick(s, 116);
  EXPECT_EQ(s.attack_from, kMaxTick - 2);
  tick(s, 1);
  EXPECT_EQ(s.tick, 117u);
  EXPECT_EQ(s.attack_from, std::nullopt);
}

TEST(CombatState, CountsOnlyAcknowledgementsNewerThanTheLast) {
  const std::uint64_t high = std::uint64_t{1} << 63;
  struct Case {
    State before;
    Acked event;
    State after;  // seq excepted, which always becomes before.seq + 1
  };
  const Case cases[] = {
      // The pending action acknowledged.
      {{0, 0, 0, 4, 0, {}, 0}, {4, 70}, {0, 0, 0, {}, 4, 70, 1}},
      // The same id again, or an older one: nothing changes.
      {{0, 0, {}, {}, 4, 70, 1}, {4, 10}, {0, 0, {}, {}, 4, 70, 1}},
      {{0, 0, {}, 9, 4, 70, 1}, {3, 10}, {0, 0, {}, 9, 4, 70, 1}},
      {{0, 0, {}, 0, 0, {}, 0}, {0, 10}, {0, 0, {}, 0, 0, {}, 0}},
      // A newer id that is not the pending one is counted; pending stays.
      {{0, 0, {}, 7, 4, 70, 1}, {6, 55}, {0, 0, {}, 7, 6, 55, 2}},
      // Negative hit points are kept as they are; ids compare unsigned; results wrap.
      {{0, 0, {}, {}, 0, {}, kMaxTick}, {1, -5}, {0, 0, {}, {}, 1, -5, 0}},
      {{0, 0, {}, {}, high, 1, 3}, {high + 1, 2}, {0, 0, {}, {}, high + 1, 2, 4}},
  };
  for (const auto& c : cases) {
    State s = c.before;
    s.seq = 20;
    ASSERT_TRUE(apply(s, 21, c.event));
    State want = c.after;
    want.seq = 21;
    EXPECT_EQ(s, want) << debug_text(s);
  }
}

}  // namespace
}  // namespace talo
