// Bringing the standby up beside the active engine, switching over to it, keeping the previous
// engine as a fallback and letting it go.
#include <algorithm>
#include <vector>

#include "base/format.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/supervisor/picture_compare.h"
#include "talo-session/supervisor/standby_launch.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

Status Supervisor::request_handover() {
  requests_.request();
  return start_requested_handover();
}

bool Supervisor::retire_watched_fallback() {
  const auto* watching = std::get_if<handover::Watching>(&handover_);
  if (!watching) return true;
  if (!watch_over(*watching, Clock::now())) return false;
  retire_standby();
  return true;
}

bool Supervisor::watch_over(const handover::Watching& watching, Instant now) const {
  if (!config_.settings.checks_new_build()) return watching.frames_shown >= limits::kWatchedFrames;
  if (now - watching.since < config_.settings.watch_period) return false;
  if (!watching.first_action || !active_.last_frame) return !watching.first_action;
  // The first action's attack has ended or given way to a later one, and its verdict has come
  // unless nobody has asked for it yet (the scenario holds one back until a handover is done).
  const State& shown = active_.last_frame->state;
  const std::uint64_t id = *watching.first_action;
  const bool attack_over = !shown.attack_from || (shown.pending && *shown.pending > id);
  return attack_over && (shown.last_ack >= id || outstanding_attacks_ > 0);
}

HandoverRequests::Situation Supervisor::start_situation() {
  const Instant now = Clock::now();
  const auto* watching = std::get_if<handover::Watching>(&handover_);
  return {handover_, handovers_started(), preparation_.idle(), watching && watch_over(*watching, now), now};
}

Status Supervisor::start_requested_handover() {
  using Answer = HandoverRequests::Answer;
  // Asked every tick: without a request, the situation (a clock read among it) is not looked at.
  if (!requests_.pending()) return {};
  Answer answer = requests_.may_start(start_situation());
  if (answer == Answer::ReleaseFallback) {
    retire_standby();
    answer = requests_.may_start(start_situation());
  }
  if (answer == Answer::AllStarted) requests_.drop();
  if (answer != Answer::Start) return {};
  requests_.take();

  const SessionSettings& settings = config_.settings;
  const Generation standby{next_generation_++, other_build(active_.generation.build)};
  enter_preparing(standby, std::nullopt);
  const Fault fault = handovers_started() == settings.fault_handover ? settings.fault : Fault::None;
  StandbyLaunch launch{settings.package_dir, std::nullopt, config_.public_key, standby, fault, events_, trace_,
                       config_.pictures, refused_};
  // The key read again from its file, or the one read at the session's start.
  if (settings.reread_key) launch.key_file = settings.key_file;
  // The launch runs off the supervisor thread: it reads the package, which may be slow or stuck.
  auto started = preparation_.start([launch = std::move(launch)]() mutable { run_standby_launch(std::move(launch)); });
  if (!started) return abandon_standby(started.error().one_line());
  return {};
}

void Supervisor::enter_preparing(Generation standby, std::optional<EngineLink> link) {
  HandoverRecord record;
  record.number = handovers_started() + 1;
  record.from = active_.generation;
  record.to = standby;
  const Instant now = Clock::now();
  trace_.handover_started(record, now);
  handover_began_ = now;
  report_.releves.push_back(std::move(record));
  handover_ = handover::Preparing{now, standby, std::move(link)};
  log_line("PREPARING_" + standby.name());
}

Status Supervisor::on_standby_launched(StandbyLaunched launched) {
  // A launch that arrives after its handover was abandoned is dropped, and with it its link,
  // which terminates the process.
  auto* preparing = std::get_if<handover::Preparing>(&handover_);
  if (!preparing || preparing->generation != launched.of) return {};
  if (!launched.link) return abandon_standby(launched.link.error().one_line());
  preparing->standby.reset();
  preparing->standby = std::move(*launched.link);
  trace_.standby_launched(launched.of);
  return {};
}

Status Supervisor::on_standby_hello(handover::Preparing& preparing, Generation standby, const Message& message) {
  if (!greets_as(message, standby.build)) {
    return handle_engine_failure(standby,
                                 Error(format_text("moteur incompatible : {}", debug_text(message))));
  }
  preparing.capture_due = true;
  trace_.standby_greeted(standby);
  return {};
}

Status Supervisor::send_due_capture() {
  auto* preparing = std::get_if<handover::Preparing>(&handover_);
  if (!preparing || !preparing->capture_due || !preparing->standby) return {};
  preparing->capture_due = false;
  const Generation standby = preparing->standby->generation;
  // A failure here is the standby's, as if it had happened while its greeting was handled.
  if (auto sent = send_to_engine(active_, Capture{}); !sent) {
    return handle_engine_failure(standby, std::move(sent).error());
  }
  trace_.capture_sent(active_.generation);
  return {};
}

// Called only while Preparing.
Status Supervisor::on_active_snapshot(const State& snapshot) {
  // Where the new build is checked, the standby starts from the history's checkpoint and
  // replays what the session showed since, rather than from the active engine's state.
  const ShownState* checkpoint = config_.settings.checks_new_build() ? history_.checkpoint() : nullptr;
  const State& start = checkpoint ? checkpoint->state : snapshot;
  const auto& journal = history_.events();
  if (!journal.empty() && journal.front().first > start.seq + 1) return abandon_standby("journal incomplet");
  auto& preparing = std::get<handover::Preparing>(handover_);
  if (!preparing.standby) return {};
  // The snapshot and the journal after it go to the standby as one entry of its command queue:
  // a catch-up as long as the journal fits whatever the queue's 64 places, and a standby that
  // stops reading still fills the queue with the Deltas that follow.
  std::vector<Message> catch_up;
  catch_up.reserve(journal.size() + 1);
  catch_up.emplace_back(Snapshot{start});
  for (const auto& [seq, event] : journal) {
    if (seq > start.seq) catch_up.emplace_back(Delta{seq, event});
  }
  const std::size_t deltas = catch_up.size() - 1;
  if (auto sent = send_batch_to_engine(*preparing.standby, std::move(catch_up)); !sent) {
    return abandon_standby(sent.error().one_line());
  }
  trace_.catch_up_sent(preparing.standby->generation, start.seq, deltas);
  current_record().replayed = deltas;
  handover_ = handover::CatchingUp{preparing.since, std::move(*preparing.standby)};
  log_line("CATCHING_UP_" + std::get<handover::CatchingUp>(handover_).standby.generation.name());
  return {};
}

Status Supervisor::check_standby_ready() {
  auto* catching_up = std::get_if<handover::CatchingUp>(&handover_);
  if (!catching_up || awaiting_input_ || !active_.last_frame || !catching_up->standby.last_frame) return {};
  const Frame& mine = *active_.last_frame;
  const Frame& theirs = *catching_up->standby.last_frame;
  if (mine.state.seq != journal_seq_ || theirs.state.seq != mine.state.seq) return {};

  const std::string_view letter = catching_up->standby.generation.letter();
  if (mine.state != theirs.state) return standby_diverged(divergence(letter, mine.state, theirs.state));
  if (picture_is_blank(theirs.rgba)) return abandon_standby(format_text("image de {} vide", letter));
  HandoverRecord& record = current_record();
  record.pixels_differents_a_K = differing_pixels(mine.rgba, theirs.rgba);
  record.preparation_ms = Clock::now() - catching_up->since;
  record.switch_seq = journal_seq_;
  log_line(format_text("READY_{}", letter));
  EngineLink standby = std::move(catching_up->standby);
  if (auto switched = begin_switch(std::move(standby)); !switched) {
    return abandon_standby(switched.error().one_line());
  }
  return {};
}

Status Supervisor::send_commit(EngineLink& engine) {
  log_line(format_text("SWITCH_PENDING K={}", journal_seq_));
  auto sent = send_to_engine(engine, Commit{journal_seq_});
  if (sent) trace_.commit_sent(engine.generation, journal_seq_);
  return sent;
}

Status Supervisor::begin_switch(EngineLink standby) {
  handover_ = handover::SwitchPending{Clock::now(), std::move(standby), {}};
  return send_commit(std::get<handover::SwitchPending>(handover_).standby);
}

Status Supervisor::begin_rollback(EngineLink fallback) {
  handover_ = handover::RollingBack{Clock::now(), std::move(fallback), {}};
  return send_commit(std::get<handover::RollingBack>(handover_).fallback);
}

EngineLink Supervisor::take_over(EngineLink incoming, Instant now) {
  EngineLink previous = std::move(active_);
  active_ = std::move(incoming);
  active_.last_frame_at = now;
  report_.moteur_actif = active_.generation.name();
  return previous;
}

Status Supervisor::after_switch(std::deque<Event> held) {
  log_line("ACTIVE_" + active_.generation.name());
  if (auto journaled = journal_held_events(std::move(held)); !journaled) return journaled;
  if (awaiting_input_) {
    if (auto sent = send_to_engine(active_, Input{*awaiting_input_}); !sent) {
      return handle_engine_failure(active_.generation, std::move(sent).error());
    }
  }
  return {};
}

Status Supervisor::on_switch_ack(handover::SwitchPending pending) {
  const Instant now = Clock::now();
  const std::optional<Instant> shown_before = last_shown_at_;
  EngineLink previous = take_over(std::move(pending.standby), now);
  trace_.took_over(active_.generation, journal_seq_, now, std::nullopt);
  if (active_.last_frame) show_frame(*active_.last_frame, true, now);

  HandoverRecord& record = current_record();
  record.bascule_us = now - pending.since;
  record.ecart_images_releve_ms = shown_before ? now - *shown_before : Clock::duration{};
  // Drawn within the handover's span: from its start when the last picture came before it.
  if (shown_before) trace_.picture_gap(std::max(*shown_before, handover_began_), now, record.ecart_images_releve_ms);
  trace_.handover_ended(record, HandoverOutcome::Completed, now);
  const Generation previous_engine = previous.generation;
  if (send_to_engine(previous, Standby{})) {
    // Completed once the watch of the new engine ends without a rollback.
    handover_ = handover::Watching{now, std::move(previous), 0, std::nullopt, {}};
    trace_.fallback_kept(previous_engine, now);
  } else {
    handover_ = handover::Idle{};
    complete_watched_handover();  // no fallback to watch with: done at the switch
    trace_.engine_let_go(previous_engine, now);
    retire(std::move(previous));
  }
  return after_switch(std::move(pending.held));
}

Status Supervisor::on_rollback_ack(handover::RollingBack rolling_back) {
  const Instant now = Clock::now();
  EngineLink failed = take_over(std::move(rolling_back.fallback), now);
  trace_.took_over(active_.generation, journal_seq_, now, failed.generation);
  if (active_.last_frame) show_frame(*active_.last_frame, true, now);
  handover_ = handover::Idle{};
  trace_.rollback_ended(now);
  retire(std::move(failed));
  return after_switch(std::move(rolling_back.held));
}

Status Supervisor::check_fallback(const State& state, bool of_fallback) {
  // A one-handover session keeps the fallback without comparing, as it always has.
  if (!config_.settings.checks_new_build()) return {};
  auto* watching = std::get_if<handover::Watching>(&handover_);
  if (!watching) return {};
  std::deque<State>& ahead = watching->fallback_ahead;
  if (of_fallback) {
    // The new engine's state at this seq, once it has shown it; until then, the fallback's waits.
    if (const ShownState* shown = history_.shown_at(state.seq)) {
      if (shown->state == state) return {};
      return new_engine_diverged(divergence(active_.generation.letter(), state, shown->state));
    }
    if (active_.last_frame && active_.last_frame->state.seq >= state.seq) return {};
    if (ahead.size() == limits::kFallbackAhead) ahead.pop_front();
    ahead.push_back(state);
    return {};
  }
  while (!ahead.empty() && ahead.front().seq < state.seq) ahead.pop_front();
  if (ahead.empty() || ahead.front().seq != state.seq) return {};
  const State fallback = ahead.front();
  ahead.pop_front();
  if (fallback == state) return {};
  return new_engine_diverged(divergence(active_.generation.letter(), fallback, state));
}

Status Supervisor::check_replay(const State& state) {
  if (!config_.settings.checks_new_build()) return {};
  const auto* catching_up = std::get_if<handover::CatchingUp>(&handover_);
  if (!catching_up) return {};
  const ShownState* shown = history_.shown_at(state.seq);
  if (!shown || shown->state == state) return {};
  return standby_diverged(divergence(catching_up->standby.generation.letter(), shown->state, state));
}

Status Supervisor::standby_diverged(std::string reason) {
  if (config_.settings.checks_new_build()) {
    if (const EngineLink* standby = standby_of(handover_)) {
      refused_.refuse(standby->digest, format_text("a divergé à la relève {}", current_record().number));
    }
  }
  return abandon_standby(std::move(reason));
}

Status Supervisor::new_engine_diverged(std::string reason) {
  refused_.refuse(active_.digest, format_text("a divergé à la relève {}", current_record().number));
  return roll_back(std::move(reason));
}

void Supervisor::retire_standby() {
  if (in_phase<handover::Watching>(handover_)) complete_watched_handover();
  if (EngineLink* standby = standby_of(handover_)) {
    log_line("RETIRING_" + standby->generation.name());
    (void)send_to_engine(*standby, Retire{});
    trace_.retire_sent(standby->generation);
    retire(std::move(*standby));
  }
  handover_ = handover::Idle{};
}

}  // namespace talo
