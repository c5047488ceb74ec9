/*
 * Decides what each attack id is worth. A known id is answered from the journal; a new one is
 * played on the holder's combat, then journaled with B's remaining hit points. Combat and journal
 * must advance together, so the holder counts the attacks it has applied, and any internal error
 * replaces it with Stopped. The caller provides the locking.
 */
#include "talo-session/authority/authority_state.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/format.h"

namespace talo {

namespace {

using carvelot::arena::Attack;
using carvelot::arena::Combat;
using carvelot::arena::Fighter;
using carvelot::arena::Grid;

constexpr Fighter kTestFighterA{
    .hp = 100, .damage = 10, .x = 0, .y = 0, .range = 1, .action_points = 12, .movement_points = 3, .attack_cost = 2};
// B stands one cell from A, exactly within its range of 1, so neither has to move before
// attacking.
constexpr Fighter kTestFighterB{
    .hp = 100, .damage = 10, .x = 1, .y = 0, .range = 1, .action_points = 12, .movement_points = 3, .attack_cost = 2};
constexpr std::uint16_t kTestMaxTurns = 30;

// The pointer aims into the vector, so it must not be used after an entry has been added.
const JournalEntry* find_entry(const std::vector<JournalEntry>& journal, std::uint64_t id) {
  auto it = std::find_if(journal.begin(), journal.end(), [id](const JournalEntry& e) { return e.id == id; });
  return it == journal.end() ? nullptr : &*it;
}

Result<std::int32_t> to_i32(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Error("out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(v);
}

// Records a validated attack, if its holder's generation is the active one and the journal is
// as the holder saw it.
Status write_validated(AuthorityState& state, std::size_t length_seen, JournalEntry entry, std::uint64_t generation) {
  if (generation != state.active_generation) {
    return Error(format_text("écriture de la génération {} refusée, génération active {}", generation,
                             state.active_generation));
  }
  if (state.journal.size() != length_seen || find_entry(state.journal, entry.id) != nullptr) {
    return Error("séquence ou identifiant déjà validé");
  }
  state.journal.push_back(entry);
  return {};
}

// A new id through the holder: B's hp after a validated attack, nothing when the rules refuse
// it, or the internal error that stops the authority.
Result<std::optional<std::int32_t>> validate_new_attack(AuthorityState& state, std::uint64_t id) {
  auto* holder = std::get_if<RulesHolder>(&state.holder);
  if (holder == nullptr) return Error("autorité arrêtée, relève nécessaire");
  const std::size_t length_seen = state.journal.size();
  // A holder that has applied two attacks can't continue a journal of three: its combat would give
  // hit points that ignore the third.
  if (length_seen != holder->applied) return Error("trou dans le journal");
  if (!holder->combat.submit(holder->combat.action_count(), Attack{})) return std::nullopt;
  // From here the combat contains the attack but the journal doesn't yet. If the conversion or the
  // write below fails, the two disagree, which is why answer_request discards the holder after an
  // error.
  holder->applied = length_seen + 1;
  auto hp = to_i32(holder->combat.b().hp);
  if (!hp) return std::move(hp).error();
  if (auto written = write_validated(state, length_seen, {id, *hp}, holder->generation); !written) {
    return std::move(written).error();
  }
  return *hp;
}

}  // namespace

Result<RulesHolder> build_test_arena(std::uint64_t generation) {
  auto grid = Grid::create(4, 1, {});
  if (!grid) return Error("arène de test invalide");
  auto combat = Combat::create(std::move(*grid), kTestFighterA, kTestFighterB, kTestMaxTurns);
  if (!combat) return Error(format_text("combat de test invalide : {}", debug_text(combat.error())));
  // With applied at 0, this holder suits an empty journal; on one that already has entries, the
  // first new id would fail as a gap.
  return RulesHolder{std::move(*combat), generation, 0};
}

AuthorityReply answer_request(AuthorityState& state, std::uint64_t id) {
  // Searching the journal first keeps a resent id from striking twice. It also means that recorded
  // attacks are still answered once the holder is Stopped.
  if (const JournalEntry* recorded = find_entry(state.journal, id)) {
    return {id, static_cast<std::uint8_t>(ReplyStatus::Validated), recorded->hp};
  }
  auto validated = validate_new_attack(state, id);
  if (!validated) {
    // The reason is not reported anywhere: the client only learns that the authority is gone.
    state.holder = Stopped{};
    return {id, static_cast<std::uint8_t>(ReplyStatus::Unavailable), 0};
  }
  // A refusal is neither journaled nor fatal: the holder stays in place, and the same id sent
  // again goes back to the rules.
  if (!*validated) return {id, static_cast<std::uint8_t>(ReplyStatus::Refused), 0};
  return {id, static_cast<std::uint8_t>(ReplyStatus::Validated), **validated};
}

}  // namespace talo
