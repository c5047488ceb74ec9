// Bringing the standby up beside the active engine, switching over to it, keeping the previous
// engine as a fallback and letting it go.
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/system_error.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

Status Supervisor::prepare_standby() {
  if (preparation_started()) return {};  // never twice in a session
  handover_ = handover::Preparing{Clock::now(), std::nullopt};
  log_line("PREPARING_B");
  // The launch (verification and process creation) runs off the supervisor thread, on a thread
  // that owns all it uses and that nothing waits for: it reads the package, which may be slow or
  // stuck, and the session may end meanwhile. B's reader starts only once its link is on the
  // event channel, so B's greeting never comes first.
  try {
    std::thread([dir = config_.package_dir, key = config_.public_key, fault = config_.fault,
                                events = events_, trace = config_.trace]() mutable {
      const Instant start = Clock::now();
      auto launched = launch_engine(dir, EngineRole::B, key, fault);
      if (trace) {
        trace->name_thread("préparation B");
        trace->span("lancement", "moteur", start, Clock::now(), "\"moteur\": \"B\"");
      }
      if (!launched) {
        (void)events.send(SupervisorEvent(StandbyLaunched{std::move(launched).error()}));
        return;
      }
      platform::PipeEnd output = std::move(launched->output);
      // A failed post drops the event and with it the link, which terminates engine B.
      if (!events.send(SupervisorEvent(StandbyLaunched{std::move(launched->link)}))) return;
      // Without its reader B is heard from no more: that is a failure of the standby.
      if (auto reading = start_engine_reader(std::move(output), EngineRole::B, events, trace); !reading) {
        (void)events.send(SupervisorEvent(EngineMessage{EngineRole::B, std::move(reading).error()}));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return abandon_standby(platform::system_error(e.code().value()).one_line());
  }
  return {};
}

Status Supervisor::on_standby_launched(StandbyLaunched launched) {
  auto* preparing = std::get_if<handover::Preparing>(&handover_);
  if (!launched.link) {
    if (preparing) return abandon_standby(launched.link.error().one_line());
    return {};
  }
  if (preparing) {
    preparing->standby.reset();
    preparing->standby = std::move(*launched.link);
  }
  return {};  // outside Preparing the link is dropped here, terminating the process
}

Status Supervisor::on_standby_hello(const Message& message) {
  if (!greets_as(message, EngineRole::B)) {
    return handle_engine_failure(standby_of(handover_)->role,
                                 Error(format_text("moteur incompatible : {}", debug_text(message))));
  }
  std::get<handover::Preparing>(handover_).capture_due = true;
  return {};
}

Status Supervisor::send_due_capture() {
  auto* preparing = std::get_if<handover::Preparing>(&handover_);
  if (!preparing || !preparing->capture_due || !preparing->standby) return {};
  preparing->capture_due = false;
  const EngineRole standby = preparing->standby->role;
  // A failure here is the standby's, as if it had happened while its greeting was handled.
  if (auto sent = send_to_engine(active_, Capture{}); !sent) {
    return handle_engine_failure(standby, std::move(sent).error());
  }
  return {};
}

// Called only while Preparing.
Status Supervisor::on_active_snapshot(const State& snapshot) {
  if (!delta_journal_.empty() && delta_journal_.front().first > snapshot.seq + 1) {
    return abandon_standby("journal incomplet");
  }
  auto& preparing = std::get<handover::Preparing>(handover_);
  if (!preparing.standby) return {};
  // The snapshot and the journal after it go to the standby as one entry of its command queue:
  // a catch-up as long as the journal (512 events) fits whatever the queue's 64 places, and a
  // standby that stops reading still fills the queue with the Deltas that follow.
  std::vector<Message> catch_up;
  catch_up.reserve(delta_journal_.size() + 1);
  catch_up.emplace_back(Snapshot{snapshot});
  for (const auto& [seq, event] : delta_journal_) {
    if (seq > snapshot.seq) catch_up.emplace_back(Delta{seq, event});
  }
  if (auto sent = send_batch_to_engine(*preparing.standby, std::move(catch_up)); !sent) {
    return abandon_standby(sent.error().one_line());
  }
  handover::CatchingUp catching_up{preparing.since, std::move(*preparing.standby)};
  handover_ = std::move(catching_up);
  log_line("CATCHING_UP_B");
  return {};
}

namespace {

// Whether a picture is empty or of one colour: fewer than 4 bytes, or every whole 4-byte pixel
// equal to the first.
bool picture_is_blank(const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() < 4) return true;
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 1; i < pixels; ++i) {
    if (!std::equal(rgba.begin(), rgba.begin() + 4, rgba.begin() + static_cast<std::ptrdiff_t>(4 * i))) return false;
  }
  return true;
}

std::uint64_t differing_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Pixels that one picture has and the other lacks differ too.
  const std::size_t pixels = std::min(a.size(), b.size()) / 4;
  std::uint64_t count = (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) + 3) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(4 * i), a.begin() + static_cast<std::ptrdiff_t>(4 * i + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(4 * i)))
      ++count;
  }
  return count;
}

}  // namespace

Status Supervisor::check_standby_ready() {
  auto* catching_up = std::get_if<handover::CatchingUp>(&handover_);
  if (!catching_up || awaiting_input_ || !active_.last_frame || !catching_up->standby.last_frame) return {};
  const Frame& mine = *active_.last_frame;
  const Frame& theirs = *catching_up->standby.last_frame;
  if (mine.state.seq != journal_seq_ || theirs.state.seq != mine.state.seq) return {};

  if (mine.state != theirs.state) {
    return abandon_standby(
        format_text("B a divergé : {} puis {}", debug_text(mine.state), debug_text(theirs.state)));
  }
  if (picture_is_blank(theirs.rgba)) return abandon_standby("image de B vide");
  report_.pixels_differents_a_K = differing_pixels(mine.rgba, theirs.rgba);
  report_.preparation_ms = Clock::now() - catching_up->since;
  log_line("READY_B");
  EngineLink standby = std::move(catching_up->standby);
  if (auto switched = begin_switch(std::move(standby), false); !switched) {
    return abandon_standby(switched.error().one_line());
  }
  return {};
}

Status Supervisor::begin_switch(EngineLink standby, bool rollback) {
  handover_ = handover::SwitchPending{Clock::now(), rollback, std::move(standby)};
  log_line(format_text("SWITCH_PENDING K={}", journal_seq_));
  return send_to_engine(std::get<handover::SwitchPending>(handover_).standby, Commit{journal_seq_});
}

// Called only while SwitchPending.
Status Supervisor::on_standby_ack() {
  const Instant now = Clock::now();
  auto& pending = std::get<handover::SwitchPending>(handover_);
  const Instant since = pending.since;
  const bool rollback = pending.rollback;
  EngineLink incoming = std::move(pending.standby);
  const std::optional<Instant> shown_before = last_shown_at_;

  EngineLink previous = std::move(active_);
  active_ = std::move(incoming);
  active_.last_frame_at = now;
  report_.moteur_actif = engine_name(active_.role);
  if (active_.last_frame) show_frame(*active_.last_frame, true);

  if (rollback) {
    handover_ = handover::Over{};
    retire(std::move(previous));
  } else {
    report_.bascule_us = now - since;
    report_.ecart_images_releve_ms = shown_before ? now - *shown_before : Clock::duration{};
    if (send_to_engine(previous, Standby{})) {
      handover_ = handover::Watching{now, std::move(previous)};
    } else {
      handover_ = handover::Over{};
      retire(std::move(previous));
    }
  }
  log_line("ACTIVE_" + engine_name(active_.role));

  if (auto journaled = journal_held_events(); !journaled) return journaled;
  if (awaiting_input_) {
    if (auto sent = send_to_engine(active_, Input{*awaiting_input_}); !sent) {
      return handle_engine_failure(active_.role, std::move(sent).error());
    }
  }
  return {};
}

void Supervisor::retire_standby() {
  if (EngineLink* standby = standby_of(handover_)) {
    log_line("RETIRING_" + engine_name(standby->role));
    (void)send_to_engine(*standby, Retire{});
    retire(std::move(*standby));
  }
  handover_ = handover::Over{};
}

}  // namespace talo
