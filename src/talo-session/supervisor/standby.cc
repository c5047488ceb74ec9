// Bringing the standby up beside the active engine, switching over to it, keeping the previous
// engine as a fallback and letting it go.
#include <thread>
#include <vector>

#include "base/format.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

void Supervisor::prepare_standby() {
  standby_prepared = true;
  phase = phase::Preparing{Clock::now()};
  log_line("PREPARING_B");
  // The launch (verification and process creation) runs off the supervisor thread. B's reader
  // starts only once its link is on the event channel, so B's greeting never comes first.
  preparation = std::thread([dir = config.package_dir, key = config.public_key, fault = config.fault, events = events]() mutable {
    auto launched = launch_engine(dir, "B", key, 1, fault);
    if (!launched) {
      (void)events.send(SupervisorEvent(StandbyLaunched{std::move(launched).error()}));
      return;
    }
    platform::PipeEnd output = std::move(launched->output);
    // A failed post drops the event and with it the link, which terminates engine B.
    if (!events.send(SupervisorEvent(StandbyLaunched{std::move(launched->link)}))) return;
    start_engine_reader(std::move(output), 1, std::move(events));
  });
}

Status Supervisor::on_standby_launched(StandbyLaunched launched) {
  const bool preparing = in_phase<phase::Preparing>(phase);
  if (!launched.link) {
    if (preparing) return abandon_standby(launched.link.error().one_line());
    return {};
  }
  if (preparing) {
    standby.reset();
    standby = std::move(*launched.link);
  }
  return {};  // outside Preparing the link is dropped here, terminating the process
}

Status Supervisor::on_standby_hello(const Message& message) {
  if (!greets_as(message, "B")) {
    return handle_engine_failure(standby->index, Error(format_text("moteur incompatible : {}", debug_text(message))));
  }
  std::get<phase::Preparing>(phase).capture_due = true;
  return {};
}

Status Supervisor::send_due_capture() {
  auto* preparing = std::get_if<phase::Preparing>(&phase);
  if (!preparing || !preparing->capture_due || !standby) return {};
  preparing->capture_due = false;
  // A failure here is the standby's, as if it had happened while its greeting was handled.
  if (auto sent = send_to_engine(active, Capture{}); !sent) {
    return handle_engine_failure(standby->index, std::move(sent).error());
  }
  return {};
}

Status Supervisor::on_active_snapshot(const State& snapshot) {
  if (!delta_journal.empty() && delta_journal.front().first > snapshot.seq + 1) return abandon_standby("journal incomplet");
  if (!standby) return {};
  // The snapshot and the journal after it go to the standby as one entry of its command queue:
  // a catch-up as long as the journal (512 events) fits whatever the queue's 64 places, and a
  // standby that stops reading still fills the queue with the Deltas that follow.
  std::vector<Message> catch_up;
  catch_up.reserve(delta_journal.size() + 1);
  catch_up.emplace_back(Snapshot{snapshot});
  for (const auto& [seq, event] : delta_journal) {
    if (seq > snapshot.seq) catch_up.emplace_back(Delta{seq, event});
  }
  if (auto sent = send_batch_to_engine(*standby, std::move(catch_up)); !sent) {
    return abandon_standby(sent.error().one_line());
  }
  phase = phase::CatchingUp{std::get<phase::Preparing>(phase).since};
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
  const std::size_t pixels = std::min(a.size(), b.size()) / 4;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(4 * i), a.begin() + static_cast<std::ptrdiff_t>(4 * i + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(4 * i)))
      ++count;
  }
  return count;
}

}  // namespace

Status Supervisor::check_standby_ready() {
  const auto* catching_up = std::get_if<phase::CatchingUp>(&phase);
  if (!catching_up || awaiting_input || !standby || !active.last_frame || !standby->last_frame) return {};
  const Frame& mine = *active.last_frame;
  const Frame& theirs = *standby->last_frame;
  if (mine.state.seq != journal_seq || theirs.state.seq != mine.state.seq) return {};

  if (mine.state != theirs.state) {
    return abandon_standby(
        format_text("B a divergé : {} puis {}", debug_text(mine.state), debug_text(theirs.state)));
  }
  if (picture_is_blank(theirs.rgba)) return abandon_standby("image de B vide");
  report.pixels_differents_a_K = differing_pixels(mine.rgba, theirs.rgba);
  report.preparation_ms = Clock::now() - catching_up->since;
  log_line("READY_B");
  if (auto switched = begin_switch(false); !switched) return abandon_standby(switched.error().one_line());
  return {};
}

Status Supervisor::begin_switch(bool rollback) {
  phase = phase::SwitchPending{Clock::now(), rollback};
  log_line(format_text("SWITCH_PENDING K={}", journal_seq));
  if (!standby) return Error("aucun moteur de relève");
  return send_to_engine(*standby, Commit{journal_seq});
}

Status Supervisor::on_standby_ack() {
  const Instant now = Clock::now();
  const auto pending = std::get<phase::SwitchPending>(phase);
  const std::optional<Instant> shown_before = last_shown_at;

  EngineLink previous = std::move(active);
  active = std::move(*standby);
  standby.reset();
  active.last_frame_at = now;
  report.moteur_actif = active.name;
  if (active.last_frame) show_frame(*active.last_frame);

  if (pending.rollback) {
    phase = phase::Active{};
    retire(std::move(previous));
  } else {
    report.bascule_us = now - pending.since;
    report.ecart_images_releve_ms = shown_before ? now - *shown_before : Clock::duration{};
    if (send_to_engine(previous, Standby{})) {
      phase = phase::Watching{now};
      standby = std::move(previous);
    } else {
      phase = phase::Active{};
      retire(std::move(previous));
    }
  }
  log_line("ACTIVE_" + active.name);

  if (auto journaled = journal_held_events(); !journaled) return journaled;
  if (awaiting_input) {
    if (auto sent = send_to_engine(active, Input{*awaiting_input}); !sent) {
      return handle_engine_failure(active.index, std::move(sent).error());
    }
  }
  return {};
}

void Supervisor::retire_standby() {
  if (standby) {
    log_line("RETIRING_" + standby->name);
    (void)send_to_engine(*standby, Retire{});
    retire(std::move(*standby));
    standby.reset();
  }
  phase = phase::Active{};
}

}  // namespace talo
