// The session's time limits and counts, together: what each one bounds is said beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talo::limits {

using namespace std::chrono_literals;

inline constexpr auto kTickPeriod = 16ms;
// Longest wait for an engine's greeting, and for a standby's whole preparation (launch,
// greeting, snapshot, catch-up) to reach readiness.
inline constexpr auto kGreetingLimit = 5s;
inline constexpr auto kPreparationLimit = 5s;
// Longest wait for the Ack of a Commit.
inline constexpr auto kSwitchLimit = 250ms;
// Longest wait for an engine let go to exit before it is stopped.
inline constexpr auto kRetireLimit = 500ms;
// Longest time without a picture from the active engine: while the previous engine is kept as
// fallback (Watching), and otherwise.
inline constexpr auto kWatchedImageLimit = 200ms;
inline constexpr auto kImageLimit = 1s;
// Longest time the previous engine is kept as fallback.
inline constexpr auto kWatchingLimit = 60s;
// Shortest time from a handover that failed (abandoned or rolled back) to the next attempt.
inline constexpr auto kRetryDelay = 1s;
// Pictures the new engine shows while watched before a due request may end the watch: more
// than the 200 ms that its image watchdog allows.
inline constexpr std::uint64_t kWatchedFrames = 16;
// The events kept for a standby's catch-up: where the new build is checked, the history it
// replays (about 16 s of ticks) and is compared with; otherwise the journal since the snapshot.
inline constexpr std::size_t kHistoryEvents = 1024;
inline constexpr std::size_t kJournalEvents = 512;
// The fallback's states kept ahead of the new engine's during a watch.
inline constexpr std::size_t kFallbackAhead = 256;
// The built-in scenario's time limit, per handover it makes.
inline constexpr auto kScenarioLimitPerHandover = 20s;
// How often the end of the last engine is looked for.
inline constexpr auto kExitPoll = 2ms;

}  // namespace talo::limits
