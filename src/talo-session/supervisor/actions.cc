// Inputs, actions, attack verdicts, and the two mode steps that drive a session: clicks in the
// window, or the built-in scenario without it.
#include <thread>

#include "base/format.h"
#include "talo-session/authority/authority.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMaxClickInputs = 6;
constexpr std::uint32_t kTicksBeforeHandover = 10;
constexpr auto kScenarioLimit = 20s;

// Whether the frame's state shows an attack that started at least ten ticks ago.
bool attack_shown_long_enough(const std::optional<Frame>& frame) {
  if (!frame || !frame->state.attack_from) return false;
  return static_cast<std::uint32_t>(frame->state.tick - *frame->state.attack_from) >= kTicksBeforeHandover;
}

bool shows_attack(const std::optional<Frame>& frame) { return frame && frame->state.attack_from.has_value(); }

}  // namespace

Result<Sender<AttackCommand>> start_attack_path(Sender<SupervisorEvent> events) {
  auto authority = start_authority();
  if (!authority) return std::move(authority).error();
  auto [commands_tx, commands_rx] = unbounded_channel<AttackCommand>();
  std::thread([commands = std::move(commands_rx), events = std::move(events),
               handle = std::move(*authority)]() mutable {
    run_attack_submission(std::move(commands), std::move(events), std::move(handle));
  }).detach();
  return std::move(commands_tx);
}

void Supervisor::on_click() {
  if (next_input_id <= kMaxClickInputs && input_queue.size() < kInputQueueCapacity) {
    input_queue.push_back(next_input_id++);
  }
}

Status Supervisor::dispatch_input() {
  if (awaiting_input || outstanding_attacks != 0 || in_phase<phase::SwitchPending>(phase) || input_queue.empty()) {
    return {};
  }
  const std::uint64_t id = input_queue.front();
  input_queue.pop_front();
  awaiting_input = id;
  if (auto sent = send_to_engine(active, Input{id}); !sent) return handle_engine_failure(active.index, std::move(sent).error());
  return {};
}

Status Supervisor::on_action(std::uint64_t id) {
  if (!awaiting_input || *awaiting_input != id) {
    return handle_engine_failure(active.index, Error(format_text("action {} non demandée", id)));
  }
  awaiting_input.reset();
  report.actions.emplace_back(active.name, id);
  if (auto posted = attack_commands.send(SubmitAttack{id}); !posted) {
    return handle_engine_failure(active.index, Error("connexion fermée", to_error(posted.error())));
  }
  ++outstanding_attacks;
  if (auto journaled = journal_event(Sent{id}); !journaled) return journaled;
  if (in_phase<phase::Watching>(phase)) {
    // The new engine has carried out an action: the fallback can go now.
    log_line(format_text("ACTION_{}_SUR_{}", id, active.name));
    retire_standby();
  }
  return {};
}

Status Supervisor::on_verdict(AttackVerdict verdict) {
  if (!verdict.result) return std::move(verdict.result).error();
  const auto [id, hp] = *verdict.result;
  report.acquittements.emplace_back(id, hp);
  return journal_event(Acked{id, hp});
}

void Supervisor::await_outstanding_verdicts() {
  for (; outstanding_attacks > 0; --outstanding_attacks) (void)attack_commands.send(AwaitVerdict{});
}

Result<StepOutcome> Supervisor::window_step() {
  if (!standby_prepared && attack_shown_long_enough(active.last_frame)) prepare_standby();
  if (standby_prepared && (in_phase<phase::Active>(phase) || in_phase<phase::Watching>(phase))) {
    await_outstanding_verdicts();
  }
  return StepOutcome::Dispatch;
}

Result<StepOutcome> Supervisor::scenario_step() {
  if (Clock::now() - session_start >= kScenarioLimit) {
    return Error(format_text("scénario trop long, phase {}", phase_text(phase, session_start)));
  }
  const std::uint64_t last_ack = active.last_frame ? active.last_frame->state.last_ack : 0;

  if (next_input_id == 1) {
    if (input_queue.size() < kInputQueueCapacity) {
      input_queue.push_back(1);
      next_input_id = 2;
    }
    return StepOutcome::Dispatch;
  }
  if (!standby_prepared && shows_attack(active.last_frame)) {
    if (attack_shown_long_enough(active.last_frame)) prepare_standby();
    return StepOutcome::Dispatch;
  }
  if (standby_prepared && next_input_id == 2 &&
      (in_phase<phase::Active>(phase) || in_phase<phase::Watching>(phase))) {
    if (outstanding_attacks == 1 && report.acquittements.empty()) {
      // The first attack's verdict was never asked for: submit it again, once on behalf of each
      // engine, and ask for both verdicts; the authority answers the repeat from its journal.
      if (auto posted = attack_commands.send(SubmitAttack{1}); !posted) {
        return Error("connexion fermée", to_error(posted.error()));
      }
      (void)attack_commands.send(AwaitVerdict{});
      (void)attack_commands.send(AwaitVerdict{});
      outstanding_attacks = 0;
    } else if (last_ack == 1 && outstanding_attacks == 0 && input_queue.size() < kInputQueueCapacity) {
      input_queue.push_back(2);
      next_input_id = 3;
    }
    return StepOutcome::Dispatch;
  }
  if (next_input_id == 3) {
    await_outstanding_verdicts();
    if (last_ack == 2 && in_phase<phase::Active>(phase) && !standby && retiring.empty()) return StepOutcome::Finish;
    return StepOutcome::SkipDispatch;
  }
  return StepOutcome::Dispatch;
}

}  // namespace talo
