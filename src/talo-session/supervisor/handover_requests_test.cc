#include "talo-session/supervisor/handover_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "talo-session/supervisor/session_limits.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using Answer = HandoverRequests::Answer;

Handover watching() { return handover::Watching{Instant{}, EngineLink{}, 0, std::nullopt, {}}; }

// The question's answer in each situation, in the order the conditions are asked: nothing
// asked for, the cap, the watch, a handover under way, the delay after a failure, the last
// launching thread.
TEST(HandoverRequests, SaysWhetherOneMayStartAndWhyNot) {
  const Instant t0 = Clock::now();
  struct Case {
    const char* what;
    bool requested;
    bool failed_at_t0;
    Handover handover;
    std::uint32_t started;
    bool preparation_idle;
    Clock::duration at;
    Answer answer;
    bool watch_over = false;
  };
  Case cases[] = {
      {"nothing asked for", false, false, handover::Idle{}, 0, true, 0ms, Answer::NotRequested},
      {"asked for", true, false, handover::Idle{}, 0, true, 0ms, Answer::Start},
      {"all started", true, false, handover::Idle{}, 3, true, 0ms, Answer::AllStarted},
      {"all started, even while watched", true, false, watching(), 3, true, 0ms, Answer::AllStarted},
      {"watched, the watch not over", true, false, watching(), 1, true, 0ms, Answer::Watched},
      {"watched long enough", true, false, watching(), 1, true, 0ms, Answer::ReleaseFallback, true},
      {"preparing", true, false, handover::Preparing{t0, Generation{1, Build::B}, std::nullopt, false}, 1, true, 0ms,
       Answer::UnderWay},
      {"switching", true, false, handover::SwitchPending{t0, EngineLink{}, {}}, 1, true, 0ms, Answer::UnderWay},
      {"just after a failure", true, true, handover::Idle{}, 1, true, limits::kRetryDelay - 1ms, Answer::RetryDelay},
      {"a second after a failure", true, true, handover::Idle{}, 1, true, limits::kRetryDelay, Answer::Start},
      {"the last launch still running", true, false, handover::Idle{}, 1, false, 0ms, Answer::PreparationRunning},
  };
  for (const Case& c : cases) {
    HandoverRequests requests(3, std::nullopt, t0);
    if (c.requested) requests.request();
    if (c.failed_at_t0) requests.failed(t0);
    EXPECT_EQ(requests.may_start({c.handover, c.started, c.preparation_idle, c.watch_over, t0 + c.at}), c.answer) << c.what;
  }
}

// Requests coalesce until one is taken; the periodic one comes once per period from the
// session's start, and periods missed by a late tick make one request, not several.
TEST(HandoverRequests, RequestsCoalesceAndComeEveryPeriod) {
  const Instant t0 = Clock::now();
  HandoverRequests requests(100, 30ms, t0);
  requests.on_tick(t0 + 29ms);
  EXPECT_FALSE(requests.pending());
  requests.on_tick(t0 + 30ms);
  requests.request();
  EXPECT_TRUE(requests.pending());
  requests.take();
  EXPECT_FALSE(requests.pending());
  requests.on_tick(t0 + 59ms);
  EXPECT_FALSE(requests.pending());
  requests.on_tick(t0 + 200ms);  // four periods late
  EXPECT_TRUE(requests.pending());
  requests.take();
  EXPECT_FALSE(requests.pending());
}

}  // namespace
}  // namespace talo
