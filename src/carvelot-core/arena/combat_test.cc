/*
 * Tests the duel's rules through tables. Each row adjusts a fresh default set-up, which is then
 * built into a combat. The set-up table looks at acceptance and the starting state, while the
 * scenarios go through play, which runs their steps in order on one combat and checks every step
 * as well as the end. A last test covers orders whose count is wrong in either direction.
 */
#include "carvelot-core/arena/combat.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace carvelot::arena {

// Lets the test library print an error by name in failure messages. It stands outside the unnamed
// namespace because argument-dependent lookup searches the enum's own namespace and would not find
// it in there.
void PrintTo(ArenaError e, std::ostream* os) { *os << debug_text(e); }

namespace {

// The default set-up: a 5 × 3 grid with an obstacle at (2, 1); A at (0, 0) and B at (1, 0),
// each with 30 hp, damage 10, range 1, 4 action points, 2 movement points, attacks costing 2.
struct Duel {
  Fighter a{.hp = 30, .damage = 10, .x = 0, .y = 0, .range = 1, .action_points = 4, .movement_points = 2, .attack_cost = 2};
  Fighter b{.hp = 30, .damage = 10, .x = 1, .y = 0, .range = 1, .action_points = 4, .movement_points = 2, .attack_cost = 2};
  std::uint16_t max_turns = 2;
};

const std::vector<CellPosition> kObstacles = {{2, 1}};

// The grid is the same for every test, so its creation is dereferenced unchecked; only the
// fighters and the turn limit can make the result a refusal.
talo::Expected<Combat, ArenaError> build(const Duel& s) {
  return Combat::create(*Grid::create(5, 3, kObstacles), s.a, s.b, s.max_turns);
}

TEST(CombatTest, DebugTextsAreTheVariantNames) {
  const std::vector<std::pair<ArenaError, std::string>> cases = {
      {ArenaError::InvalidSetup, "InvalidSetup"}, {ArenaError::WrongTurn, "WrongTurn"},
      {ArenaError::Stale, "Stale"},               {ArenaError::Blocked, "Blocked"},
      {ArenaError::OutOfRange, "OutOfRange"},     {ArenaError::NoPoints, "NoPoints"},
      {ArenaError::Connected, "Connected"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(debug_text(error), text);
}

TEST(CombatTest, SetUps) {
  struct Case {
    std::string name;
    // Changes the default set-up in place, so a row states only what differs from it.
    std::function<void(Duel&)> adjust;
    bool accepted;
  };
  // The accepted rows sit at the edge of the rules: a cost equal to the points, no movement
  // points, a single turn. The refused ones mostly break one rule each, with x = 5 and y = 3 being
  // the first coordinates outside the 5 × 3 grid.
  const std::vector<Case> cases = {
      {"default", [](Duel&) {}, true},
      {"attack cost equal to action points", [](Duel& s) { s.a.attack_cost = s.a.action_points; }, true},
      {"no movement points", [](Duel& s) { s.b.movement_points = 0; }, true},
      {"one turn", [](Duel& s) { s.max_turns = 1; }, true},
      {"no turn", [](Duel& s) { s.max_turns = 0; }, false},
      {"same cell", [](Duel& s) { s.b.x = 0; }, false},
      {"A on an obstacle", [](Duel& s) { s.a = {.hp = 1, .damage = 1, .x = 2, .y = 1, .range = 1, .action_points = 1, .attack_cost = 1}; }, false},
      {"B outside the grid", [](Duel& s) { s.b.x = 5; }, false},
      {"A outside the grid", [](Duel& s) { s.a.y = 3; }, false},
      {"A without hp", [](Duel& s) { s.a.hp = 0; }, false},
      {"B without damage", [](Duel& s) { s.b.damage = 0; }, false},
      {"A without range", [](Duel& s) { s.a.range = 0; }, false},
      {"B without attack cost", [](Duel& s) { s.b.attack_cost = 0; }, false},
      {"attack cost 13 with 12 action points", [](Duel& s) { s.a.action_points = 12; s.a.attack_cost = 13; }, false},
      {"B's attack cost above its points", [](Duel& s) { s.b.attack_cost = 5; }, false},
  };
  for (const auto& c : cases) {
    Duel s;
    c.adjust(s);
    auto combat = build(s);
    EXPECT_EQ(combat.has_value(), c.accepted) << c.name;
    if (!combat) {
      EXPECT_EQ(combat.error(), ArenaError::InvalidSetup) << c.name;
      // There is no combat to inspect after a refusal, so the checks below must be skipped.
      continue;
    }
    EXPECT_EQ(combat->phase(), Phase::TurnA) << c.name;
    EXPECT_EQ(combat->turn(), 1) << c.name;
    EXPECT_EQ(combat->action_count(), 0u) << c.name;
    // A plays first, so the points left at the start are A's and not B's.
    EXPECT_EQ(combat->ap_left(), s.a.action_points) << c.name;
    EXPECT_EQ(combat->mp_left(), s.a.movement_points) << c.name;
  }
}

// How a step reaches the combat: an order for A with the current count, an order with a count
// one ahead, or an action for whoever's turn it is.
enum class Via { Submit, SubmitAhead, Perform };

// One action of a scenario and the outcome expected of it.
struct Step {
  Via via;
  CombatAction action;
  std::optional<ArenaError> refusal;  // nothing: the action succeeds
};

// The state expected after the last step. The positions default to nothing and are then not
// checked, so rows about attacks can leave them out.
struct End {
  Phase phase;
  std::uint64_t a_hp;
  std::uint64_t b_hp;
  std::uint16_t turn;
  std::optional<CellPosition> a_at = std::nullopt;
  std::optional<CellPosition> b_at = std::nullopt;
};

// The steps share one combat: points spent, cells reached and damage done by one step carry over
// to the next.
struct Scenario {
  std::string name;
  std::function<void(Duel&)> adjust;
  std::vector<Step> steps;
  End end;
};

// Reads as success in the tables: an empty refusal.
constexpr auto kOk = std::nullopt;
constexpr Via S = Via::Submit;
constexpr Via P = Via::Perform;

// Every step either raises action_count by one or leaves the combat exactly as it was.
void play(const Scenario& sc) {
  SCOPED_TRACE(sc.name);
  Duel s;
  sc.adjust(s);
  auto built = build(s);
  // A fatal failure returns from this function only, so the remaining scenarios still run.
  ASSERT_TRUE(built);
  Combat combat = std::move(*built);
  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = sc.steps[i];
    // A full copy, taken before each step, gives the refused case something to compare the whole
    // combat with.
    const Combat before = combat;
    // The count is read from the combat at each step, so a plain Submit is not refused as Stale,
    // and SubmitAhead is wrong by exactly one.
    ArenaStatus done = step.via == Via::Perform ? combat.perform(step.action)
                       : step.via == Via::Submit ? combat.submit(combat.action_count(), step.action)
                                                 : combat.submit(combat.action_count() + 1, step.action);
    if (step.refusal) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *step.refusal);
      // The defaulted equality compares every member, so a refusal that spent a point, moved a
      // fighter or raised the count would show.
      EXPECT_TRUE(combat == before);
    } else {
      ASSERT_TRUE(done) << debug_text(done.error());
      EXPECT_EQ(combat.action_count(), before.action_count() + 1);
    }
  }
  EXPECT_EQ(combat.phase(), sc.end.phase);
  EXPECT_EQ(combat.a().hp, sc.end.a_hp);
  EXPECT_EQ(combat.b().hp, sc.end.b_hp);
  EXPECT_EQ(combat.turn(), sc.end.turn);
  if (sc.end.a_at) {
    EXPECT_EQ(CellPosition(combat.a().x, combat.a().y), *sc.end.a_at);
  }
  if (sc.end.b_at) {
    EXPECT_EQ(CellPosition(combat.b().x, combat.b().y), *sc.end.b_at);
  }
}

TEST(CombatTest, ActionSequences) {
  // Several rows fix the order of the checks. With 2 action points, A attacks and steps to (0, 1),
  // now at distance 2 with range 1, yet the next attack gives NoPoints. In the blocked moves,
  // refusals cost nothing: the three points go to (0, 1), (1, 1) and (1, 2), after which even (99,
  // 99) gives NoPoints. In the row on alternating turns, A attacks twice in each of two turns,
  // taking B from 100 to 60, and B attacks once, taking A from 30 to 20; B's second EndTurn
  // reaches the limit of 2.
  const std::vector<Scenario> scenarios = {
      {"attacks until the points run out",
       [](Duel&) {},
       {{S, Attack{}, kOk}, {S, Attack{}, kOk}, {S, Attack{}, ArenaError::NoPoints}},
       {Phase::TurnA, 30, 10, 1}},
      {"too few points is found before the range",
       [](Duel& s) { s.a.action_points = 2; },
       {{S, Attack{}, kOk}, {S, Move{0, 1}, kOk}, {S, Attack{}, ArenaError::NoPoints}},
       {Phase::TurnA, 30, 20, 1, CellPosition{0, 1}}},
      {"attack at the range, then from one cell farther",
       [](Duel& s) { s.a.range = 2; s.b.x = 2; },
       {{S, Attack{}, kOk}, {S, Move{0, 1}, kOk}, {S, Attack{}, ArenaError::OutOfRange}},
       {Phase::TurnA, 30, 20, 1}},
      {"obstacles do not block attacks",
       [](Duel& s) { s.a.x = 2; s.a.range = 2; s.b.x = 2; s.b.y = 2; },
       {{S, Attack{}, kOk}},
       {Phase::TurnA, 30, 20, 1}},
      {"blocked moves",
       [](Duel& s) { s.a.movement_points = 3; },
       {{S, Move{0, 0}, ArenaError::Blocked},
        {S, Move{1, 1}, ArenaError::Blocked},
        {S, Move{1, 0}, ArenaError::Blocked},
        {S, Move{5, 0}, ArenaError::Blocked},
        {S, Move{0, 3}, ArenaError::Blocked},
        {S, Move{0, 2}, ArenaError::Blocked},
        {S, Move{0, 1}, kOk},
        {S, Move{1, 1}, kOk},
        {S, Move{2, 1}, ArenaError::Blocked},
        {S, Move{1, 2}, kOk},
        {S, Move{1, 1}, ArenaError::NoPoints},
        {S, Move{99, 99}, ArenaError::NoPoints}},
       {Phase::TurnA, 30, 30, 1, CellPosition{1, 2}}},
      {"no movement points at all",
       [](Duel& s) { s.a.movement_points = 0; },
       {{S, Move{0, 1}, ArenaError::NoPoints}, {S, Move{65535, 65535}, ArenaError::NoPoints}},
       {Phase::TurnA, 30, 30, 1, CellPosition{0, 0}}},
      {"damage equal to hp knocks out, then the combat is over",
       [](Duel& s) { s.b.hp = 10; },
       {{S, Attack{}, kOk},
        {S, Attack{}, ArenaError::WrongTurn},
        {S, EndTurn{}, ArenaError::WrongTurn},
        {Via::SubmitAhead, Attack{}, ArenaError::Stale},
        {P, EndTurn{}, ArenaError::WrongTurn},
        {P, Attack{}, ArenaError::WrongTurn}},
       {Phase::WonA, 30, 0, 1}},
      {"damage above hp stops at zero",
       [](Duel& s) { s.b.hp = 5; },
       {{S, Attack{}, kOk}},
       {Phase::WonA, 30, 0, 1}},
      {"B knocks A out",
       [](Duel& s) { s.a.hp = 10; },
       {{S, EndTurn{}, kOk}, {P, Attack{}, kOk}, {P, Attack{}, ArenaError::WrongTurn}, {S, Attack{}, ArenaError::WrongTurn}},
       {Phase::WonB, 0, 30, 1}},
      {"B plays with its own points",
       [](Duel& s) { s.b.movement_points = 1; },
       {{S, Move{0, 1}, kOk},
        {S, EndTurn{}, kOk},
        {P, Move{1, 1}, kOk},
        {P, Move{1, 2}, ArenaError::NoPoints},
        {P, Attack{}, kOk},
        {P, Attack{}, kOk},
        {P, Attack{}, ArenaError::NoPoints}},
       {Phase::TurnB, 10, 30, 1, CellPosition{0, 1}, CellPosition{1, 1}}},
      {"turns alternate, points come back, and the last turn ends the combat",
       [](Duel& s) { s.b.hp = 100; },
       {{S, Attack{}, kOk},
        {S, Attack{}, kOk},
        {S, Attack{}, ArenaError::NoPoints},
        {S, EndTurn{}, kOk},
        {S, Attack{}, ArenaError::WrongTurn},
        {Via::SubmitAhead, Attack{}, ArenaError::Stale},
        {P, Attack{}, kOk},
        {P, EndTurn{}, kOk},
        {S, Attack{}, kOk},
        {S, Attack{}, kOk},
        {S, EndTurn{}, kOk},
        {P, EndTurn{}, kOk},
        {S, Attack{}, ArenaError::WrongTurn},
        {Via::SubmitAhead, EndTurn{}, ArenaError::Stale},
        {P, EndTurn{}, ArenaError::WrongTurn}},
       {Phase::TurnLimit, 20, 60, 2}},
      {"an order ahead of the count is stale during A's turn",
       [](Duel&) {},
       {{Via::SubmitAhead, Attack{}, ArenaError::Stale}, {Via::SubmitAhead, EndTurn{}, ArenaError::Stale}},
       {Phase::TurnA, 30, 30, 1}},
  };
  for (const auto& sc : scenarios) play(sc);
}

TEST(CombatTest, StaleCountsBehindAndAhead) {
  auto combat = build(Duel{});
  ASSERT_TRUE(combat);
  // Raises the count to 1 and leaves A with 2 of its 4 action points, enough for exactly one more
  // attack.
  ASSERT_TRUE(combat->submit(0, Attack{}));
  // One behind, one ahead and the largest possible count: only equality is accepted, not an older
  // or newer order.
  for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{2}, ~std::uint64_t{0}}) {
    auto done = combat->submit(count, Attack{});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ArenaError::Stale);
  }
  // Succeeds only if the refused orders changed neither the count nor the points: had one of them
  // attacked, this would be refused.
  EXPECT_TRUE(combat->submit(1, Attack{}));
}

}  // namespace
}  // namespace carvelot::arena
