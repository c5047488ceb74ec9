/*
 * Carries a duel from a checked set-up to a knock-out or the turn limit. An order through submit
 * passes the count and turn checks before reaching perform, which takes the acting side from
 * phase_ and counts the action only if it succeeded. One pair of remaining points serves both
 * fighters, so it is refilled at each change of turn.
 */
#include "carvelot-core/arena/combat.h"

#include <utility>

namespace carvelot::arena {

namespace {

std::uint32_t distance(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1) {
  // Subtracting the smaller from the larger keeps the gap from going negative.
  auto gap = [](std::uint16_t p, std::uint16_t q) -> std::uint32_t { return p > q ? p - q : q - p; };
  return gap(x0, x1) + gap(y0, y1);
}

bool fits(const Grid& grid, const Fighter& f) {
  return grid.contains(f.x, f.y) && !grid.is_obstacle(f.x, f.y) && f.hp != 0 && f.damage != 0 &&
         f.range != 0 && f.attack_cost != 0 && f.attack_cost <= f.action_points;
}

}  // namespace

talo::Expected<Combat, ArenaError> Combat::create(Grid grid, Fighter a, Fighter b, std::uint16_t max_turns) {
  if (max_turns == 0 || (a.x == b.x && a.y == b.y) || !fits(grid, a) || !fits(grid, b)) {
    return ArenaError::InvalidSetup;
  }
  return Combat(std::move(grid), a, b, max_turns);
}

Combat::Combat(Grid grid, Fighter a, Fighter b, std::uint16_t max_turns)
    : grid_(std::move(grid)),
      a_(a),
      b_(b),
      ap_left_(a.action_points),
      mp_left_(a.movement_points),
      max_turns_(max_turns) {}

ArenaStatus Combat::submit(std::uint64_t expected_count, CombatAction action) {
  // Testing the count first makes an outdated order Stale even when it is also out of turn.
  if (expected_count != action_count_) return ArenaError::Stale;
  if (phase_ != Phase::TurnA) return ArenaError::WrongTurn;
  return perform(action);
}

ArenaStatus Combat::perform(CombatAction action) {
  // In a final phase it is nobody's turn: a knocked-out fighter must not act.
  if (phase_ != Phase::TurnA && phase_ != Phase::TurnB) return ArenaError::WrongTurn;
  Fighter& active = phase_ == Phase::TurnA ? a_ : b_;
  Fighter& opponent = phase_ == Phase::TurnA ? b_ : a_;
  // Starts as success, which the end of a turn keeps since it cannot be refused.
  ArenaStatus done;
  if (const auto* to = std::get_if<Move>(&action)) {
    done = move(active, opponent, *to);
  } else if (std::holds_alternative<Attack>(action)) {
    done = attack(active, opponent);
  } else {
    end_turn();
  }
  if (done) ++action_count_;
  return done;
}

ArenaStatus Combat::attack(Fighter& active, Fighter& opponent) {
  // Both checks come before the first write, so a refusal leaves the combat untouched.
  if (ap_left_ < active.attack_cost) return ArenaError::NoPoints;
  if (distance(active.x, active.y, opponent.x, opponent.y) > active.range) return ArenaError::OutOfRange;
  ap_left_ = static_cast<std::uint8_t>(ap_left_ - active.attack_cost);
  // Compared before subtracting because hp is unsigned: 5 hp less 10 damage would wrap to a huge
  // value.
  if (opponent.hp <= active.damage) {
    opponent.hp = 0;
    phase_ = phase_ == Phase::TurnA ? Phase::WonA : Phase::WonB;
  } else {
    opponent.hp -= active.damage;
  }
  return {};
}

ArenaStatus Combat::move(Fighter& active, const Fighter& opponent, Move to) {
  if (mp_left_ == 0) return ArenaError::NoPoints;
  if (!grid_.contains(to.x, to.y) || grid_.is_obstacle(to.x, to.y)) return ArenaError::Blocked;
  if (to.x == opponent.x && to.y == opponent.y) return ArenaError::Blocked;
  // Distance 0 is staying in place and 2 can be a diagonal; both are refused.
  if (distance(active.x, active.y, to.x, to.y) != 1) return ArenaError::Blocked;
  active.x = to.x;
  active.y = to.y;
  --mp_left_;
  return {};
}

void Combat::end_turn() {
  if (phase_ == Phase::TurnA) {
    phase_ = Phase::TurnB;
    // A turn number covers A's turn and then B's, so it does not rise here.
    start_turn_of(b_);
  } else if (turn_ == max_turns_) {
    phase_ = Phase::TurnLimit;
  } else {
    ++turn_;
    phase_ = Phase::TurnA;
    start_turn_of(a_);
  }
}

void Combat::start_turn_of(const Fighter& f) {
  ap_left_ = f.action_points;
  mp_left_ = f.movement_points;
}

}  // namespace carvelot::arena
