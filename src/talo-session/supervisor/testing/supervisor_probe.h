// For tests: the one view inside a Supervisor beyond its public face, for what a test must set
// up or read that a session only reaches through engines and time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "talo-session/supervisor/supervisor.h"

namespace talo {

class SupervisorProbe {
 public:
  // Enters Preparing as a handover's start does, but without launching its standby: `link` is
  // what the launch of `standby` would have brought, or none while it is still under way.
  static void start_preparing(Supervisor& s, Generation standby, std::optional<EngineLink> link) {
    s.enter_preparing(standby, std::move(link));
  }

  static bool has_standby(const Supervisor& s) { return standby_of(s.handover_) != nullptr; }

  // Journals an event as the tick does with its Tick.
  static Status journal_event(Supervisor& s, Event event) { return s.journal_event(event); }
  static std::uint64_t journal_seq(const Supervisor& s) { return s.journal_seq_; }
  static const std::deque<std::pair<std::uint64_t, Event>>& journal(const Supervisor& s) { return s.history_.events(); }

  static const SessionConfig& config(const Supervisor& s) { return s.config_; }
  static const Sender<SupervisorEvent>& events(const Supervisor& s) { return s.events_; }

  // Lets an engine go as an abandon or a retirement does.
  static void retire(Supervisor& s, EngineLink link) { s.retire(std::move(link)); }
};

}  // namespace talo
