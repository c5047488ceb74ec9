// The handover as the supervisor holds it: the phase, with the standby's link inside the phases
// that have one, so that a phase without its standby (or a standby outside a handover) cannot
// be written. HandoverPhase (handover_phase.h) is its plain view, for texts and measurements.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/handover_phase.h"

namespace talo {

namespace handover {

// No handover is under way: one engine runs the session.
struct Idle {};

// The standby (generation `generation`) is being started and greeted. Its link arrives with
// StandbyLaunched; until then there is none.
struct Preparing {
  Instant since;
  Generation generation;
  std::optional<EngineLink> standby;
  // B has greeted: the active engine is asked for its state right after the next Tick, so that
  // the switch lands just after one of its pictures instead of in the middle of a tick.
  bool capture_due = false;
};

// The standby has the snapshot and replays the journal.
struct CatchingUp {
  Instant since;  // the start of Preparing, kept
  EngineLink standby;
};

// The standby has been asked to take over; with `rollback` it is the previous engine, asked
// to take the session back from a new engine that failed.
struct SwitchPending {
  Instant since;
  bool rollback;
  EngineLink standby;
};

// The new engine runs the session; the standby is the previous one, kept in step as fallback.
struct Watching {
  Instant since;
  EngineLink standby;
  std::uint64_t frames_shown = 0;  // pictures of the new engine shown since it took over
};

}  // namespace handover

using Handover =
    std::variant<handover::Idle, handover::Preparing, handover::CatchingUp, handover::SwitchPending, handover::Watching>;

// The phase that the state stands for: Idle is Active.
HandoverPhase phase_of(const Handover& h);

// The standby's link, if the state holds one.
EngineLink* standby_of(Handover& h);
const EngineLink* standby_of(const Handover& h);

}  // namespace talo
