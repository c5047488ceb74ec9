// What one handover did: appended to the session's report when it starts, filled in as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/session_clock.h"

namespace talo {

enum class HandoverOutcome {
  UnderWay,    // not ended when the session ended
  Completed,   // the new engine took over and kept the session
  Abandoned,   // the standby was let go before it took over
  RolledBack,  // the new engine took over, failed, and the previous one took the session back
};

struct HandoverRecord {
  std::uint32_t number = 0;  // 1 for the session's first handover
  Generation from;           // the engine active when it started
  Generation to;             // the standby launched for it
  HandoverOutcome outcome = HandoverOutcome::UnderWay;
  std::optional<std::uint64_t> switch_seq;  // K, once the standby was found ready
  std::uint64_t pixels_differents_a_K = 0;
  std::uint64_t replayed = 0;  // events the standby's catch-up carried
  Clock::duration preparation_ms{};  // start of Preparing to readiness
  Clock::duration bascule_us{};      // Commit to Ack
  Clock::duration ecart_images_releve_ms{};  // last picture before the Ack to the Ack
  std::optional<std::string> panne;  // why it was abandoned or rolled back

  bool failed() const { return outcome == HandoverOutcome::Abandoned || outcome == HandoverOutcome::RolledBack; }
};

}  // namespace talo
