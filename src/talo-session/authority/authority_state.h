// What the authority knows: the journal of validated attacks, the generation allowed to write
// to it, and who validates new attacks (the rules, or nobody once an internal error stopped it).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "base/result.h"
#include "carvelot-core/arena/combat.h"
#include "talo-session/authority/authority_wire.h"

namespace talo {

struct JournalEntry {
  std::uint64_t id;
  std::int32_t hp;  // fighter B's hit points after the attack
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct RulesHolder {
  carvelot::arena::Combat combat;
  std::uint64_t generation;
  std::uint64_t applied;  // journal entries this holder has accounted for
};

// Nobody validates any more: kept until the end of the session.
struct Stopped {};

using AuthorityHolder = std::variant<RulesHolder, Stopped>;

struct AuthorityState {
  std::vector<JournalEntry> journal;  // in order of validation, ids unique
  std::uint64_t active_generation = 1;
  AuthorityHolder holder;
};

// A holder with the test arena: a 4 × 1 grid, A at (0, 0) and B at (1, 0), each with 100 hp,
// damage 10, range 1, 12 action points, 3 movement points, attacks costing 2; 30 turns.
// Fails with "arène de test invalide" or "combat de test invalide : {}".
Result<RulesHolder> build_test_arena(std::uint64_t generation);

// The answer to one request: a recorded id from the journal, a new one by the holder. A rule
// refusal is answered as such; any internal error stops the authority for good and is
// answered as unavailable. The caller holds the state's lock.
AuthorityReply answer_request(AuthorityState& state, std::uint64_t id);

}  // namespace talo
