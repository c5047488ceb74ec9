#include "talo-session/supervisor/handover.h"

namespace talo {

HandoverPhase phase_of(const Handover& h) {
  struct Visitor {
    HandoverPhase operator()(const handover::Idle&) const { return phase::Active{}; }
    HandoverPhase operator()(const handover::Preparing& p) const { return phase::Preparing{p.since}; }
    HandoverPhase operator()(const handover::CatchingUp& p) const { return phase::CatchingUp{p.since}; }
    HandoverPhase operator()(const handover::SwitchPending& p) const {
      return phase::SwitchPending{p.since, p.rollback};
    }
    HandoverPhase operator()(const handover::Watching& p) const { return phase::Watching{p.since}; }
  };
  return std::visit(Visitor{}, h);
}

EngineLink* standby_of(Handover& h) {
  return const_cast<EngineLink*>(standby_of(static_cast<const Handover&>(h)));
}

const EngineLink* standby_of(const Handover& h) {
  if (const auto* p = std::get_if<handover::Preparing>(&h)) return p->standby ? &*p->standby : nullptr;
  if (const auto* c = std::get_if<handover::CatchingUp>(&h)) return &c->standby;
  if (const auto* s = std::get_if<handover::SwitchPending>(&h)) return &s->standby;
  if (const auto* w = std::get_if<handover::Watching>(&h)) return &w->standby;
  return nullptr;
}

}  // namespace talo
