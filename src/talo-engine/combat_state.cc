/*
 * Checks that an event carries the next sequence number, then hands it to the handler for its
 * type, which edits the caller's State in place; a refused number returns before any field is
 * touched.
 */
#include "talo-engine/combat_state.h"

#include <variant>

#include "base/format.h"

namespace talo {

namespace {

void on_tick(State& s) {
  ++s.tick;
  // An attack begun at tick 10 still runs at 129 (119 elapsed) and ends at 130.
  if (s.attack_from && static_cast<std::uint32_t>(s.tick - *s.attack_from) >= ATTACK_TICKS) s.attack_from.reset();
}

void on_sent(State& s, const Sent& e) {
  s.pending = e.id;
  s.attack_from = s.tick;
}

// Only an acknowledgement newer than every earlier one counts; older ones change nothing.
void on_acked(State& s, const Acked& e) {
  if (e.id <= s.last_ack) return;
  s.last_ack = e.id;
  s.target_hp = e.hp;
  ++s.results;
  if (s.pending == e.id) s.pending.reset();
}

}  // namespace

Status apply(State& state, std::uint64_t seq, const Event& event) {
  if (seq != state.seq + 1) return Error(format_text("trou dans le journal : {} puis {}", state.seq, seq));
  state.seq = seq;
  if (std::holds_alternative<Tick>(event)) {
    on_tick(state);
  } else if (const auto* sent = std::get_if<Sent>(&event)) {
    on_sent(state, *sent);
  } else {
    on_acked(state, std::get<Acked>(event));
  }
  return {};
}

}  // namespace talo
