/*
 * Renders a HandoverPhase as text by visiting its alternative, with instants made relative to the
 * session start.
 */
#include "talo-session/supervisor/handover_phase.h"

#include "base/format.h"

namespace talo {

namespace {

std::string instant_text(Instant t, Instant origin) {
  // The cast truncates toward zero: 2.9 ms after `origin` reads "2 ms".
  return format_text("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
}

}  // namespace

std::string phase_text(const HandoverPhase& p, Instant origin) {
  struct Visitor {
    Instant origin;
    std::string operator()(const phase::Active&) const { return "Active"; }
    std::string operator()(const phase::Preparing& v) const { return "Preparing(" + instant_text(v.since, origin) + ")"; }
    std::string operator()(const phase::CatchingUp& v) const { return "CatchingUp(" + instant_text(v.since, origin) + ")"; }
    // A rollback is a flag on this phase, not a phase of its own: begun 1500 ms in, it reads
    // "SwitchPending { since: 1500 ms, rollback: true }".
    std::string operator()(const phase::SwitchPending& v) const {
      return "SwitchPending { since: " + instant_text(v.since, origin) + ", rollback: " + (v.rollback ? "true" : "false") + " }";
    }
    std::string operator()(const phase::Watching& v) const { return "Watching(" + instant_text(v.since, origin) + ")"; }
  };
  return std::visit(Visitor{origin}, p);
}

}  // namespace talo
