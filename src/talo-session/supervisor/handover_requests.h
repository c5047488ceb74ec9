// When a handover asked for may start: the requests (the user's, the session's own every
// period) and the one question of whether one may start now, and if not, why.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "talo-session/supervisor/handover.h"

namespace talo {

class HandoverRequests {
 public:
  // A session that may start `cap` handovers, asking for one every `period` from
  // `session_start` on where it has one.
  HandoverRequests(std::uint32_t cap, std::optional<Clock::duration> period, Instant session_start);

  // Asks for a handover; requests coalesce until one starts.
  void request() { pending_ = true; }
  bool pending() const { return pending_; }
  // The periodic request, once due at `now`; late periods are not made up.
  void on_tick(Instant now);
  // A handover failed (abandoned or rolled back) at `now`: the next starts a second later at
  // the earliest.
  void failed(Instant now);
  // A new seal of the package asks for a handover: the delay after a failure, which is for
  // trying the same seal again, does not hold it back.
  void new_seal() {
    retry_at_.reset();
    pending_ = true;
  }

  // Where the session stands when it asks.
  struct Situation {
    const Handover& handover;
    std::uint32_t started;  // handovers started so far
    bool preparation_idle;  // the last standby's launching thread has finished
    bool watch_over;        // while Watching: the new engine has been watched long enough
    Instant now;
  };
  enum class Answer {
    Start,               // one may start now
    ReleaseFallback,     // the new engine has been watched long enough: its fallback goes first, then ask again
    NotRequested,        // nothing asked for
    AllStarted,          // the session's handovers have all been started: the request is dropped
    Watched,             // the new engine's watch is not over
    UnderWay,            // a handover is under way
    RetryDelay,          // the last one failed less than a second ago
    PreparationRunning,  // the last standby's launching thread has not finished
  };
  Answer may_start(const Situation& s) const;

  // The answer was Start, and the handover starts: the request is taken.
  void take() { pending_ = false; }
  // The answer was AllStarted: the request goes.
  void drop() { pending_ = false; }

 private:
  std::uint32_t cap_;
  std::optional<Clock::duration> period_;
  bool pending_ = false;
  std::optional<Instant> next_periodic_;  // when the next one is asked for on its own
  std::optional<Instant> retry_at_;       // after a failed handover, the earliest next start
};

}  // namespace talo
