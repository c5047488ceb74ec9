#include "talo-session/supervisor/session_history.h"

#include <gtest/gtest.h>

namespace talo {
namespace {

State at(std::uint64_t seq) {
  State s;
  s.seq = seq;
  s.tick = static_cast<std::uint32_t>(seq);
  return s;
}

// Over a window of four events: the states kept are those from which every later event is
// kept, the oldest of them the checkpoint; a state shown again, or out of order, changes nothing.
TEST(SessionHistory, KeepsTheStatesItsEventsLeadFrom) {
  SessionHistory history(4);
  EXPECT_EQ(history.checkpoint(), nullptr);
  history.record_shown(at(0), kFirstGeneration);
  ASSERT_NE(history.checkpoint(), nullptr);
  EXPECT_EQ(history.checkpoint()->state, at(0));
  const Generation b{1, Build::B};
  for (std::uint64_t seq = 1; seq <= 6; ++seq) {
    history.record_event(seq, Tick{});
    history.record_shown(at(seq), seq < 4 ? kFirstGeneration : b);
  }
  history.record_shown(at(5), kFirstGeneration);  // already shown

  ASSERT_EQ(history.events().size(), 4u);
  EXPECT_EQ(history.events().front().first, 3u);
  ASSERT_NE(history.checkpoint(), nullptr);
  EXPECT_EQ(history.checkpoint()->state, at(2));
  EXPECT_EQ(history.shown_at(1), nullptr);
  ASSERT_NE(history.shown_at(5), nullptr);
  EXPECT_EQ(history.shown_at(5)->by, b);
  EXPECT_EQ(history.shown_at(7), nullptr);
}

}  // namespace
}  // namespace talo
