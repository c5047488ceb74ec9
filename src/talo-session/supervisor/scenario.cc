#include "talo-session/supervisor/scenario.h"

#include <algorithm>

#include "base/format.h"
#include "talo-session/supervisor/session_limits.h"

namespace talo {

namespace {

// The authority's attacks: one input each.
constexpr std::uint64_t kInputs = 6;

}  // namespace

Result<Scenario::Stage> Scenario::begin_handover(Supervisor& s) {
  if (handover_ <= kInputs) return s.queue_input(handover_) ? Stage::Attack : Stage::Input;
  if (auto requested = s.request_handover(); !requested) return std::move(requested).error();
  return Stage::Switching;
}

Result<StepOutcome> Scenario::step(Supervisor& s) {
  if (Clock::now() - s.session_start() >= limits::kScenarioLimitPerHandover * handovers_) {
    return Error(format_text("scénario trop long, phase {}", phase_text(s.phase(), s.session_start())));
  }
  const std::optional<Frame>& frame = s.active_frame();
  const std::uint64_t last_ack = frame ? frame->state.last_ack : 0;
  // The verdict the session ends on: of input N+1, or of the last input.
  const std::uint64_t final_ack = std::min<std::uint64_t>(handovers_ + 1, kInputs);

  switch (stage_) {
    case Stage::Input: {
      auto next = begin_handover(s);
      if (!next) return std::move(next).error();
      stage_ = *next;
      return StepOutcome::Dispatch;
    }
    case Stage::Attack:
      // Ten ticks into attack k's own animation, not into what remains of the one before.
      if (attack_shown_long_enough(frame) && frame->state.pending == handover_) {
        if (auto requested = s.request_handover(); !requested) return std::move(requested).error();
        stage_ = Stage::Switching;
      }
      return StepOutcome::Dispatch;
    case Stage::Switching:
    case Stage::Duplicate:
      // Handover k itself, not the one before it still watched while k's request waits.
      if (!s.handover_settled() || s.handovers_started() < handover_) return StepOutcome::Dispatch;
      if (stage_ == Stage::Switching && s.outstanding_attacks() == 1) {
        // Attack k's verdict was never asked for: submit it again, once on behalf of each
        // engine, and ask for both verdicts; the authority answers the repeat from its journal.
        if (auto posted = s.submit_again(handover_); !posted) return std::move(posted).error();
        s.await_outstanding_verdicts();
        stage_ = Stage::Duplicate;
        return StepOutcome::Dispatch;
      }
      if (s.outstanding_attacks() != 0 || last_ack < std::min<std::uint64_t>(handover_, kInputs)) {
        return StepOutcome::Dispatch;
      }
      if (handover_ < handovers_) {
        ++handover_;
        auto next = begin_handover(s);
        if (!next) return std::move(next).error();
        stage_ = *next;
      } else if (handover_ + 1 > kInputs || s.queue_input(handover_ + 1)) {
        stage_ = Stage::End;
      }
      return StepOutcome::Dispatch;
    case Stage::End:
      s.await_outstanding_verdicts();
      // Without an input after the last handover, the fallback goes once it has been watched.
      if (handovers_ + 1 > kInputs && !s.retire_watched_fallback()) return StepOutcome::SkipDispatch;
      if (last_ack == final_ack && s.at_rest()) return StepOutcome::Finish;
      return StepOutcome::SkipDispatch;
  }
  return StepOutcome::Dispatch;
}

}  // namespace talo
