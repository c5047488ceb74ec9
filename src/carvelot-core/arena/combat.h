// A turn-based duel between two fighters on a grid: the set-up checks, the validation of each
// action against the rules, and its effect. Pure: every operation depends only on the combat
// and its arguments.
#pragma once

#include <cstdint>
#include <variant>

#include "base/result.h"
#include "carvelot-core/arena/arena_error.h"
#include "carvelot-core/arena/grid.h"

namespace carvelot::arena {

struct Fighter {
  std::uint64_t hp = 0;      // hit points left; 0 is knocked out
  std::uint64_t damage = 0;  // hit points one of its attacks removes
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t range = 0;            // largest Manhattan distance of an attack
  std::uint8_t action_points = 0;     // received at the start of each of its turns
  std::uint8_t movement_points = 0;   // received at the start of each of its turns
  std::uint8_t attack_cost = 0;       // action points one attack costs
  friend bool operator==(const Fighter&, const Fighter&) = default;
};

enum class Phase {
  TurnA,
  TurnB,
  WonA,       // B knocked out by A
  WonB,       // A knocked out by B
  TurnLimit,  // B's turn of the last turn number ended without a knock-out
};

// Step to the given cell.
struct Move {
  std::uint16_t x;
  std::uint16_t y;
};
// The fighter whose turn it is attacks the other one.
struct Attack {};
// Give the turn to the other fighter.
struct EndTurn {};
using CombatAction = std::variant<Move, Attack, EndTurn>;

using ArenaStatus = talo::Expected<void, ArenaError>;

class Combat {
 public:
  // A combat at turn 1 with A to play, or InvalidSetup when max_turns is 0, both fighters
  // share a cell, or either fighter stands outside the grid or on an obstacle, has no hp,
  // damage, range or attack cost, or an attack cost above its action points.
  static talo::Expected<Combat, ArenaError> create(Grid grid, Fighter a, Fighter b,
                                                   std::uint16_t max_turns);

  // An order for fighter A: Stale when expected_count is not action_count (checked first, even
  // once the combat is over), WrongTurn outside A's turn, otherwise the outcome of perform.
  ArenaStatus submit(std::uint64_t expected_count, CombatAction action);
  // The action for whichever fighter's turn it is; WrongTurn once the combat is over.
  // A refused action changes nothing.
  ArenaStatus perform(CombatAction action);

  const Grid& grid() const { return grid_; }
  const Fighter& a() const { return a_; }
  const Fighter& b() const { return b_; }
  std::uint64_t action_count() const { return action_count_; }
  std::uint16_t turn() const { return turn_; }
  std::uint8_t ap_left() const { return ap_left_; }
  std::uint8_t mp_left() const { return mp_left_; }
  Phase phase() const { return phase_; }
  std::uint16_t max_turns() const { return max_turns_; }

  friend bool operator==(const Combat&, const Combat&) = default;

 private:
  Combat(Grid grid, Fighter a, Fighter b, std::uint16_t max_turns);

  ArenaStatus attack(Fighter& active, Fighter& opponent);
  ArenaStatus move(Fighter& active, const Fighter& opponent, Move to);
  void end_turn();
  void start_turn_of(const Fighter& f);

  Grid grid_;
  Fighter a_;
  Fighter b_;
  std::uint64_t action_count_ = 0;
  std::uint16_t turn_ = 1;
  std::uint8_t ap_left_;
  std::uint8_t mp_left_;
  Phase phase_ = Phase::TurnA;
  std::uint16_t max_turns_;
};

}  // namespace carvelot::arena
