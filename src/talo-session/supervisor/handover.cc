/*
 * Answers questions about a Handover without changing its phase: which link is the standby's,
 * where held events go, and how the phase reads as text. The pointers handed out point into the
 * variant's current alternative, so they last only until a transition replaces it. The visitors
 * have one overload per phase and no fallback, so a phase added to the variant does not compile
 * until it is handled here.
 */
#include "talo-session/supervisor/handover.h"

#include "base/format.h"

namespace talo {

EngineLink* standby_of(Handover& h) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever. Removing const afterwards is sound because `h` came in mutable.
  return const_cast<EngineLink*>(standby_of(static_cast<const Handover&>(h)));
}

const EngineLink* standby_of(const Handover& h) {
  struct Visitor {
    const EngineLink* operator()(const handover::Idle&) const { return nullptr; }
    // Null here too until the link arrives, so a null result does not prove the session is Idle.
    const EngineLink* operator()(const handover::Preparing& p) const { return p.standby ? &*p.standby : nullptr; }
    const EngineLink* operator()(const handover::CatchingUp& c) const { return &c.standby; }
    const EngineLink* operator()(const handover::SwitchPending& s) const { return &s.standby; }
    const EngineLink* operator()(const handover::Watching& w) const { return &w.standby; }
    const EngineLink* operator()(const handover::RollingBack& r) const { return &r.fallback; }
  };
  return std::visit(Visitor{}, h);
}

// Unlike the visitors, this gives null for a phase it does not list, with no compile error.
std::deque<Event>* held_of(Handover& h) {
  if (auto* pending = std::get_if<handover::SwitchPending>(&h)) return &pending->held;
  if (auto* rolling_back = std::get_if<handover::RollingBack>(&h)) return &rolling_back->held;
  return nullptr;
}

namespace {

std::string instant_text(Instant t, Instant origin) {
  return format_text("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
}

// Shared by SwitchPending and RollingBack, whose texts differ only in the rollback flag.
std::string switch_text(Instant since, Instant origin, bool rollback) {
  return "SwitchPending { since: " + instant_text(since, origin) + ", rollback: " + (rollback ? "true" : "false") +
         " }";
}

}  // namespace

std::string phase_text(const Handover& h, Instant origin) {
  struct Visitor {
    Instant origin;
    std::string operator()(const handover::Idle&) const { return "Active"; }
    std::string operator()(const handover::Preparing& p) const {
      return "Preparing(" + instant_text(p.since, origin) + ")";
    }
    std::string operator()(const handover::CatchingUp& c) const {
      return "CatchingUp(" + instant_text(c.since, origin) + ")";
    }
    std::string operator()(const handover::SwitchPending& s) const { return switch_text(s.since, origin, false); }
    std::string operator()(const handover::Watching& w) const { return "Watching(" + instant_text(w.since, origin) + ")"; }
    std::string operator()(const handover::RollingBack& r) const { return switch_text(r.since, origin, true); }
  };
  return std::visit(Visitor{origin}, h);
}

}  // namespace talo
