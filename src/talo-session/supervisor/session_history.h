// What the session has journaled and shown, over a window of its latest events: the journal
// that a standby replays, and the state the session showed at each seq in it, against which the
// states of a build being brought in are compared. The oldest state kept whose every later event
// is kept too is the checkpoint a standby can start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/generation.h"

namespace talo {

// A state the session showed, and the engine that drew it.
struct ShownState {
  State state;
  Generation by;
};

class SessionHistory {
 public:
  // Keeps the latest `event_capacity` events, and the states shown since the oldest of them.
  explicit SessionHistory(std::size_t event_capacity) : event_capacity_(event_capacity) {}

  void record_event(std::uint64_t seq, const Event& event);
  // A state shown at a seq past the last one recorded; any other is already known.
  void record_shown(const State& state, Generation by);

  const std::deque<std::pair<std::uint64_t, Event>>& events() const { return events_; }
  // The state shown at `seq`, if it is kept.
  const ShownState* shown_at(std::uint64_t seq) const;
  // The oldest state kept from which the events kept lead to the present, if there is one.
  const ShownState* checkpoint() const;

 private:
  std::size_t event_capacity_;
  std::deque<std::pair<std::uint64_t, Event>> events_;
  std::deque<ShownState> shown_;  // seqs increasing
};

}  // namespace talo
