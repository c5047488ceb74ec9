/*
 * Keeps one pending flag that user and periodic requests both set, and checks it against the
 * session's situation without changing anything; the caller acts on the answer.
 */
#include "talo-session/supervisor/handover_requests.h"

#include <algorithm>

#include "talo-session/supervisor/session_limits.h"

namespace talo {

HandoverRequests::HandoverRequests(std::uint32_t cap, std::optional<Clock::duration> period, Instant session_start)
    : cap_(cap), period_(period) {
  if (period_) next_periodic_ = session_start + *period_;
}

void HandoverRequests::on_tick(Instant now) {
  if (!next_periodic_ || now < *next_periodic_) return;
  // Taking the later of the two skips missed periods: due at 60 ms with a 30 ms period, a tick at
  // 200 ms makes one request and sets the next due time to 200, not 90.
  next_periodic_ = std::max(*next_periodic_ + *period_, now);
  pending_ = true;
}

void HandoverRequests::failed(Instant now) { retry_at_ = now + limits::kRetryDelay; }

HandoverRequests::Answer HandoverRequests::may_start(const Situation& s) const {
  if (!pending_) return Answer::NotRequested;
  // Asked before the watch, so a watched session at its cap gets AllStarted, never
  // ReleaseFallback.
  if (s.started >= cap_) return Answer::AllStarted;
  if (std::holds_alternative<handover::Watching>(s.handover)) {
    return s.watch_over ? Answer::ReleaseFallback : Answer::Watched;
  }
  if (!std::holds_alternative<handover::Idle>(s.handover)) return Answer::UnderWay;
  if (retry_at_ && s.now < *retry_at_) return Answer::RetryDelay;
  if (!s.preparation_idle) return Answer::PreparationRunning;
  return Answer::Start;
}

}  // namespace talo
