#include "talo-session/supervisor/session_history.h"

#include <algorithm>

namespace talo {

void SessionHistory::record_event(std::uint64_t seq, const Event& event) {
  events_.emplace_back(seq, event);
  if (events_.size() > event_capacity_) events_.pop_front();
  // A state is of use while the event after it is kept.
  while (!shown_.empty() && shown_.front().state.seq + 1 < events_.front().first) shown_.pop_front();
}

void SessionHistory::record_shown(const State& state, Generation by) {
  if (!shown_.empty() && state.seq <= shown_.back().state.seq) return;
  shown_.push_back({state, by});
}

const ShownState* SessionHistory::shown_at(std::uint64_t seq) const {
  auto it = std::lower_bound(shown_.begin(), shown_.end(), seq,
                             [](const ShownState& s, std::uint64_t want) { return s.state.seq < want; });
  if (it == shown_.end() || it->state.seq != seq) return nullptr;
  return &*it;
}

const ShownState* SessionHistory::checkpoint() const {
  // Trimming keeps only the states whose every later event is kept: the oldest is the one.
  return shown_.empty() ? nullptr : &shown_.front();
}

}  // namespace talo
