// The rule that moves an engine's combat state along the host's journal, one event at a time.
// Counters wrap at their width: seq on 64 bits, tick, results and tick − attack_from on 32.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "talo-session/protocol/message.h"

namespace talo {

// Length of an attack animation, in ticks; also the projectile's time base in the picture.
inline constexpr std::uint32_t ATTACK_TICKS = 120;

// Applies the event numbered `seq`. Unless `seq` is state.seq + 1 it fails with
// "trou dans le journal : {} puis {}" (held seq, received seq) and leaves the state as it was.
Status apply(State& state, std::uint64_t seq, const Event& event);

}  // namespace talo
