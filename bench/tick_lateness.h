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
// the switch began, for one due just before) and stepped over. A session of several handovers
// has a pending switch each, in order.
using PendingSwitch = std::pair<TickClock::time_point, TickClock::time_point>;

inline std::vector<TickClock::duration> tick_lateness(std::span<const TickClock::time_point> seen,
                                                      TickClock::duration period,
                                                      std::span<const PendingSwitch> pending) {
  std::vector<TickClock::duration> lateness;
  if (seen.empty()) return lateness;
  lateness.reserve(seen.size() - 1);
  TickClock::time_point due = seen.front();
  TickClock::time_point fired = seen.front();
  std::size_t next = 0;  // the first pending switch that the seen ticks have not passed
  for (std::size_t i = 1; i < seen.size(); ++i) {
    due = std::max(due + period, fired);
    for (; next < pending.size() && seen[i] > pending[next].second; ++next) {
      const auto [start, end] = pending[next];
      while (due <= end) {
        fired = std::max(due, start);
        due = std::max(due + period, fired);
      }
    }
    lateness.push_back(seen[i] - due);
    fired = seen[i];
  }
  return lateness;
}

inline std::vector<TickClock::duration> tick_lateness(std::span<const TickClock::time_point> seen,
                                                      TickClock::duration period,
                                                      std::optional<PendingSwitch> pending) {
  if (!pending) return tick_lateness(seen, period, std::span<const PendingSwitch>());
  return tick_lateness(seen, period, std::span<const PendingSwitch>(&*pending, 1));
}

}  // namespace talo::bench
