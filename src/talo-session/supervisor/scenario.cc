#include "talo-session/supervisor/scenario.h"

#include <chrono>

#include "base/format.h"

namespace talo {

using namespace std::chrono_literals;

namespace {

constexpr auto kScenarioLimit = 20s;

}  // namespace

Result<StepOutcome> Scenario::step(Supervisor& s) {
  if (Clock::now() - s.session_start() >= kScenarioLimit) {
    return Error(format_text("scénario trop long, phase {}", phase_text(s.phase(), s.session_start())));
  }
  const std::optional<Frame>& frame = s.active_frame();
  const std::uint64_t last_ack = frame ? frame->state.last_ack : 0;

  switch (stage_) {
    case Stage::FirstInput:
      if (s.queue_input(1)) stage_ = Stage::FirstAttack;
      return StepOutcome::Dispatch;
    case Stage::FirstAttack:
      if (attack_shown_long_enough(frame)) {
        if (auto prepared = s.prepare_standby(); !prepared) return std::move(prepared).error();
        stage_ = Stage::Switching;
      }
      return StepOutcome::Dispatch;
    case Stage::Switching:
    case Stage::Duplicate:
      if (!s.handover_settled()) return StepOutcome::Dispatch;
      if (stage_ == Stage::Switching && s.outstanding_attacks() == 1) {
        // The first attack's verdict was never asked for: submit it again, once on behalf of each
        // engine, and ask for both verdicts; the authority answers the repeat from its journal.
        if (auto posted = s.submit_again(1); !posted) return std::move(posted).error();
        s.await_outstanding_verdicts();
        stage_ = Stage::Duplicate;
      } else if (last_ack == 1 && s.outstanding_attacks() == 0 && s.queue_input(2)) {
        stage_ = Stage::End;
      }
      return StepOutcome::Dispatch;
    case Stage::End:
      s.await_outstanding_verdicts();
      if (last_ack == 2 && s.at_rest()) return StepOutcome::Finish;
      return StepOutcome::SkipDispatch;
  }
  return StepOutcome::Dispatch;
}

}  // namespace talo
