/*
 * Maps each refusal to its enumerator's name through a switch without a default, one enumerator
 * leaving it to reach the final return.
 */
#include "carvelot-core/arena/arena_error.h"

namespace carvelot::arena {

std::string_view debug_text(ArenaError error) {
  switch (error) {
    case ArenaError::InvalidSetup: return "InvalidSetup";
    case ArenaError::WrongTurn: return "WrongTurn";
    case ArenaError::Stale: return "Stale";
    case ArenaError::Blocked: return "Blocked";
    case ArenaError::OutOfRange: return "OutOfRange";
    case ArenaError::NoPoints: return "NoPoints";
    case ArenaError::Connected: break;
  }
  return "Connected";
}

}  // namespace carvelot::arena
