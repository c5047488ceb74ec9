// Why the rules refuse a set-up or an action.
#pragma once

#include <string_view>

namespace carvelot::arena {

enum class ArenaError {
  InvalidSetup,  // Combat::create refused the set-up
  WrongTurn,     // an order while it is not fighter A's turn
  Stale,         // the order's expected action count is not the current one
  Blocked,       // a move outside the grid, onto an obstacle or the opponent, or not one step
  OutOfRange,    // an attack from farther than the attacker's range
  NoPoints,      // not enough action points for an attack, or no movement point for a move
  Connected,     // declared for the users of the rules; no operation here returns it
};

// The debug form of an error: the variant's own name, "NoPoints" for NoPoints.
std::string_view debug_text(ArenaError error);

}  // namespace carvelot::arena
