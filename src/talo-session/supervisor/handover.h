// Where the session stands in the handover from one engine to the next, as the supervisor holds
// it: one alternative per phase, each owning what the phase holds (the standby's link, the
// events held back while a switch is pending), so that a phase without its standby, or a
// standby outside a handover, cannot be written.
//
// The transitions (standby.cc and supervisor.cc make them):
//   Idle          → Preparing      a requested handover may start (HandoverRequests::may_start)
//   Preparing     → CatchingUp     the active engine's Snapshot, asked for once the standby greeted
//   CatchingUp    → SwitchPending  both engines drew the same state at the journal's seq K
//   SwitchPending → Watching       the standby's Ack; the previous engine is told to stand by
//                                  (→ Idle when it cannot be told)
//   Watching      → Idle           the fallback retired: an action of the new engine, the next
//                                  request once 16 pictures were shown, 60 s; or it failed.
//                                  Where the new build is checked: once the watch period has
//                                  passed and the attack of the new engine's first action, if
//                                  any, has run its course, its verdict in where it was asked
//                                  for; actions do not end it
//   Watching      → RollingBack    the new engine failed: an error, no picture for 200 ms, or a
//                                  state that differs from the fallback's at the same seq (where
//                                  the new build is checked)
//   RollingBack   → Idle           the fallback's Ack (no Ack within 250 ms, or a failure of the
//                                  fallback, ends the session)
//   Preparing, CatchingUp, SwitchPending → Idle   the standby abandoned (a failure, 5 s of
//                                  preparation, 250 ms without the Ack)
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/session_clock.h"

namespace talo {

namespace handover {

// No handover is under way: one engine runs the session (phase Active).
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

// The standby has been asked to take over at the current journal sequence. The session's
// events meanwhile are held back, and journaled once the switch ends either way.
struct SwitchPending {
  Instant since;
  EngineLink standby;
  std::deque<Event> held;
};

// The new engine runs the session; the standby is the previous one, kept in step as fallback.
struct Watching {
  Instant since;
  EngineLink standby;
  std::uint64_t frames_shown = 0;  // pictures of the new engine shown since it took over
  // Where the new build is checked: the first action the new engine carried out, and the
  // fallback's states at seqs the new engine has not shown yet, compared once it has.
  std::optional<std::uint64_t> first_action;
  std::deque<State> fallback_ahead;
};

// The new engine failed while watched: the fallback has been asked to take the session back at
// the current journal sequence. Events are held back as in a switch.
struct RollingBack {
  Instant since;
  EngineLink fallback;
  std::deque<Event> held;
};

}  // namespace handover

using Handover = std::variant<handover::Idle, handover::Preparing, handover::CatchingUp, handover::SwitchPending,
                              handover::Watching, handover::RollingBack>;

template <class P>
bool in_phase(const Handover& h) {
  return std::holds_alternative<P>(h);
}

// The events held back while a switch or a rollback is pending, or null in another state.
std::deque<Event>* held_of(Handover& h);

// The standby's link, if the state holds one (in a rollback, the fallback's).
EngineLink* standby_of(Handover& h);
const EngineLink* standby_of(const Handover& h);

// The text form: "Active", "Preparing(…)", "SwitchPending { since: …, rollback: false }".
// Instants are written as the milliseconds elapsed since `origin` (the session start).
std::string phase_text(const Handover& h, Instant origin);

}  // namespace talo
