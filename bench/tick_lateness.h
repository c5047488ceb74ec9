// Lateness of the supervisor loop's ticks, from the instants its mode step saw them.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace talo::bench {

using TickClock = std::chrono::steady_clock;

// Per seen tick after the first, how long after its due time it came. The loop's rule is
// replayed: a tick is due one period after the previous one was due, or at the previous tick's
// own time when that one came a whole period late or more (late ticks are not made up), so a
// tick 87 ms late counts 87 ms, never its remainder on the 16 ms grid. Ticks that fell while the
// switch was pending (`pending`, from its start to the standby's acknowledgement) never reach the
// mode step: the loop is idle then, so such a tick is taken as fired when it was due (or when
// the switch began, for one due just before) and stepped over.
inline std::vector<TickClock::duration> tick_lateness(
    std::span<const TickClock::time_point> seen, TickClock::duration period,
    std::optional<std::pair<TickClock::time_point, TickClock::time_point>> pending) {
  std::vector<TickClock::duration> lateness;
  if (seen.empty()) return lateness;
  lateness.reserve(seen.size() - 1);
  TickClock::time_point due = seen.front();
  TickClock::time_point fired = seen.front();
  for (std::size_t i = 1; i < seen.size(); ++i) {
    due = std::max(due + period, fired);
    while (pending && due <= pending->second && seen[i] > pending->second) {
      fired = std::max(due, pending->first);
      due = std::max(due + period, fired);
    }
    lateness.push_back(seen[i] - due);
    fired = seen[i];
  }
  return lateness;
}

}  // namespace talo::bench
