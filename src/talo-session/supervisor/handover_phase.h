// Where the session stands in the handover from one engine to the next, as the phase's text
// form and the measurements see it; the supervisor holds it with the standby's link (handover.h).
#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace talo {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

namespace phase {
struct Active {};
struct Preparing {
  Instant since;
};
struct CatchingUp {
  Instant since;  // the start of Preparing, kept
};
struct SwitchPending {
  Instant since;
  bool rollback;
};
struct Watching {
  Instant since;
};
}  // namespace phase

using HandoverPhase =
    std::variant<phase::Active, phase::Preparing, phase::CatchingUp, phase::SwitchPending, phase::Watching>;

// The text form: "Active", "Preparing(…)", "SwitchPending { since: …, rollback: false }".
// Instants are written as the milliseconds elapsed since `origin` (the session start).
std::string phase_text(const HandoverPhase& p, Instant origin);

template <class P>
bool in_phase(const HandoverPhase& p) {
  return std::holds_alternative<P>(p);
}

}  // namespace talo
