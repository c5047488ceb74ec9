// Inputs, actions, attack verdicts, and the window's step that drives a session by its clicks.
#include "base/format.h"
#include "platform/thread.h"
#include "talo-session/authority/authority.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

namespace {

constexpr std::uint64_t kMaxClickInputs = 6;
constexpr std::uint32_t kTicksBeforeHandover = 10;

}  // namespace

// False without a frame or when its state has no attack_from. The tick difference is taken in 32
// unsigned bits, so it survives a wrap of the counter: attack_from 4294967290 and tick 4 give 10,
// which is just enough.
bool attack_shown_long_enough(const std::optional<Frame>& frame) {
  if (!frame || !frame->state.attack_from) return false;
  return static_cast<std::uint32_t>(frame->state.tick - *frame->state.attack_from) >= kTicksBeforeHandover;
}

// The authority starts first, so its failure returns before a channel or thread exists. The thread
// then owns the receiving end, the event sender and the authority's handle; the caller keeps the
// command sender.
Result<Sender<AttackCommand>> start_attack_path(Sender<SupervisorEvent> events) {
  auto authority = start_authority();
  if (!authority) return std::move(authority).error();
  auto [commands_tx, commands_rx] = unbounded_channel<AttackCommand>();
  // If the thread cannot start, the handle goes with the function object, which stops the
  // authority.
  if (auto started = platform::start_detached_thread([commands = std::move(commands_rx), events = std::move(events),
                                                      handle = std::move(*authority)]() mutable {
        run_attack_submission(std::move(commands), std::move(events), std::move(handle));
      });
      !started) {
    return std::move(started).error();
  }
  return std::move(commands_tx);
}

bool Supervisor::queue_input(std::uint64_t id) {
  if (input_queue_.size() >= kInputQueueCapacity) return false;
  input_queue_.push_back(id);
  return true;
}

// The id advances only when the queue accepted it, so a click on a full queue leaves no gap in the
// numbering. Once the next id is 7, clicks do nothing.
void Supervisor::on_click() {
  if (next_input_id_ <= kMaxClickInputs && queue_input(next_input_id_)) ++next_input_id_;
}

// Sends at most one input, and none while an earlier one is unanswered, an attack is counted as
// outstanding, or a switch or rollback is under way. Held inputs stay queued in order.
Status Supervisor::dispatch_input() {
  if (awaiting_input_ || outstanding_attacks_ != 0 || in_phase<handover::SwitchPending>(handover_) ||
      in_phase<handover::RollingBack>(handover_) || input_queue_.empty()) {
    return {};
  }
  const std::uint64_t id = input_queue_.front();
  input_queue_.pop_front();
  // Set before the send, so a failed send reaches the failure handling with this id still
  // recorded, although it has left the queue.
  awaiting_input_ = id;
  if (auto sent = send_to_engine(active_, Input{id}); !sent) return handle_engine_failure(active_.generation, std::move(sent).error());
  return {};
}

Status Supervisor::on_action(std::uint64_t id) {
  if (!awaiting_input_ || *awaiting_input_ != id) {
    return handle_engine_failure(active_.generation, Error(format_text("action {} non demandée", id)));
  }
  awaiting_input_.reset();
  report_.actions.emplace_back(active_.generation.name(), id);
  // Posted before the count and the journal change: if the channel is closed, neither mentions
  // this attack.
  if (auto posted = attack_commands_.send(SubmitAttack{id}); !posted) {
    return handle_engine_failure(active_.generation, Error("connexion fermée", to_error(posted.error())));
  }
  ++outstanding_attacks_;
  trace_.attack(id, false);
  if (auto journaled = journal_event(Sent{id}); !journaled) return journaled;
  if (auto* watching = std::get_if<handover::Watching>(&handover_)) {
    log_line(format_text("ACTION_{}_SUR_{}", id, active_.generation.letter()));
    if (config_.settings.checks_new_build()) {
      // One more event for both engines: the watch goes on until its attack has run its course.
      if (!watching->first_action) watching->first_action = id;
    } else {
      // The new engine has carried out an action: the fallback can go now.
      retire_standby();
    }
  }
  return {};
}

Status Supervisor::on_verdict(AttackVerdict verdict) {
  if (!verdict.result) return std::move(verdict.result).error();
  const auto [id, hp] = *verdict.result;
  trace_.verdict(id, hp);
  report_.acquittements.emplace_back(id, hp);
  return journal_event(Acked{id, hp});
}

// Unlike on_action, this journals nothing and adds no action to the report.
Status Supervisor::submit_again(std::uint64_t id) {
  if (auto posted = attack_commands_.send(SubmitAttack{id}); !posted) {
    return Error("connexion fermée", to_error(posted.error()));
  }
  ++outstanding_attacks_;
  trace_.attack(id, true);
  return {};
}

// Posts one AwaitVerdict per outstanding attack and brings the count to zero, even if a send
// fails. Dispatching is thus unblocked by the asking, not by the verdict's arrival.
void Supervisor::await_outstanding_verdicts() {
  for (; outstanding_attacks_ > 0; --outstanding_attacks_) (void)attack_commands_.send(AwaitVerdict{});
}

Result<StepOutcome> window_step(Supervisor& s) {
  if (s.handovers_started() == 0 && attack_shown_long_enough(s.active_frame())) {
    if (auto requested = s.request_handover(); !requested) return std::move(requested).error();
  }
  // Until the handover settles, verdicts are not asked for here, so the attack stays outstanding
  // and dispatch_input holds back further inputs.
  if (s.handover_settled()) s.await_outstanding_verdicts();
  return StepOutcome::Dispatch;
}

}  // namespace talo
