#include "talo-session/supervisor/supervisor.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "platform/tick_wait.h"
#include "talo-session/protocol/codec.h"

namespace talo {

using limits::kExitPoll;
using limits::kImageLimit;
using limits::kPreparationLimit;
using limits::kRetireLimit;
using limits::kSwitchLimit;
using limits::kWatchedImageLimit;
using limits::kWatchingLimit;

Supervisor::Supervisor(EngineLink active, SessionConfig config, Sender<SupervisorEvent> events,
                       Sender<AttackCommand> attack_commands, ModeStep mode_step, Instant session_start)
    : active_(std::move(active)),
      history_(config.settings.checks_new_build() ? limits::kHistoryEvents : limits::kJournalEvents),
      session_start_(session_start),
      events_(std::move(events)),
      attack_commands_(std::move(attack_commands)),
      config_(std::move(config)),
      trace_(config_.trace),
      requests_(config_.settings.handovers, config_.settings.handover_period, session_start),
      mode_step_(std::move(mode_step)) {
  report_.counts_handovers = config_.settings.counts_handovers();
  log_line("ACTIVE_" + active_.generation.name());
}

bool Supervisor::is_standby(Generation engine) const {
  const EngineLink* standby = standby_of(handover_);
  return standby && standby->generation == engine;
}

bool Supervisor::handover_settled() const {
  if (report_.releves.empty()) return false;
  // A request that came while the new engine is watched waits for the watch, which may wait for
  // the verdict of its first action: the handover has switched all the same.
  return std::holds_alternative<handover::Watching>(handover_) ||
         (!requests_.pending() && std::holds_alternative<handover::Idle>(handover_));
}

bool Supervisor::at_rest() const {
  return !requests_.pending() && std::holds_alternative<handover::Idle>(handover_) && retiring_.empty();
}

void Supervisor::log_line(std::string text) {
  const Instant now = Clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - session_start_).count();
  // Each phase lasts until the next line: a session that fails or is interrupted leaves its
  // last phase open, and the trace ends it where it is written.
  trace_.phase(text, now);
  report_.log.push_back({static_cast<u128>(ms), std::move(text)});
  if (config_.on_log_line) config_.on_log_line(report_.log.back());
}

void Supervisor::note_exit(Generation engine, std::string text) {
  trace_.engine_exited(engine, text);
  report_.sorties.emplace_back(engine.name(), std::move(text));
}

void Supervisor::complete_watched_handover() { current_record().outcome = HandoverOutcome::Completed; }

void Supervisor::end_record(HandoverOutcome outcome, std::optional<std::string> panne) {
  HandoverRecord& record = current_record();
  record.outcome = outcome;
  if (panne) record.panne = std::move(panne);
  const Instant now = Clock::now();
  if (record.failed()) requests_.failed(now);
  trace_.handover_ended(record, outcome, now);
}

Status Supervisor::journal_event(Event event) {
  if (std::deque<Event>* held = held_of(handover_)) {
    held->push_back(event);
    return {};
  }
  ++journal_seq_;
  history_.record_event(journal_seq_, event);
  const Delta delta{journal_seq_, event};
  EngineLink* standby = nullptr;
  if (auto* watching = std::get_if<handover::Watching>(&handover_)) standby = &watching->standby;
  if (auto* catching_up = std::get_if<handover::CatchingUp>(&handover_)) standby = &catching_up->standby;
  if (standby) {
    if (auto sent = send_to_engine(*standby, delta); !sent) {
      const Generation engine = standby->generation;
      if (auto handled = handle_engine_failure(engine, std::move(sent).error()); !handled) return handled;
    }
  }
  if (auto sent = send_to_engine(active_, delta); !sent) {
    return handle_engine_failure(active_.generation, std::move(sent).error());
  }
  return {};
}

Status Supervisor::journal_held_events(std::deque<Event> held) {
  for (const Event& event : held) {
    if (auto journaled = journal_event(event); !journaled) return journaled;
  }
  return {};
}

void Supervisor::show_frame(Frame& frame, bool keep_pixels, Instant now) {
  if (last_shown_at_) report_.ecart_images_max_ms = std::max(report_.ecart_images_max_ms, now - *last_shown_at_);
  last_shown_at_ = now;
  trace_.frame_shown(active_.generation, frame.state.seq);
  history_.record_shown(frame.state, active_.generation);
  if (active_.generation.build == Build::B) {
    ++report_.images_B;
  } else {
    ++report_.images_A;
  }
  if (auto* watching = std::get_if<handover::Watching>(&handover_)) ++watching->frames_shown;
  report_.shown_state = frame.state;
  if (!config_.window) return;
  // The window gets the picture itself where nothing here needs it any more, a copy where the
  // readiness check still has to compare it with the standby's.
  Bytes pixels;
  if (keep_pixels) {
    pixels = config_.pictures->take();
    std::copy(frame.rgba.begin(), frame.rgba.end(), pixels.begin());
  } else {
    pixels = std::move(frame.rgba);
  }
  auto sent = config_.window->frames.send(ShownPicture(frame.state.seq, std::move(pixels)));
  if (!sent) stop_requested_ = true;
}

Status Supervisor::handle_engine_failure(Generation engine, Error error) {
  const bool rolling_back = in_phase<handover::RollingBack>(handover_);
  if (engine == active_.generation) {
    // During a rollback the active engine is the one that failed: its failure is being handled
    // already, and any further report of it (the end of its output after a failed send, say) is
    // ignored. It is retired at the cutover; only the fallback's failure or silence ends the
    // session.
    if (rolling_back) return {};
    if (!std::holds_alternative<handover::Watching>(handover_)) {
      return Error(format_text("moteur actif {} perdu", active_.generation.letter()), std::move(error));
    }
    return roll_back(error.one_line());
  }
  if (!is_standby(engine)) return {};
  if (rolling_back) return Error("les deux moteurs sont tombés", std::move(error));
  return abandon_standby(error.one_line());
}

Status Supervisor::roll_back(std::string reason) {
  report_.panne = reason;
  log_line(format_text("PANNE_{} {}", active_.generation.letter(), reason));
  trace_.engine_failed(active_.generation, reason);
  end_record(HandoverOutcome::RolledBack, reason);
  trace_.rollback_started(current_record());
  EngineLink fallback = std::move(std::get<handover::Watching>(handover_).standby);
  return begin_rollback(std::move(fallback));
}

// Called only during a handover, whose record is the current one.
Status Supervisor::abandon_standby(std::string reason) {
  // A fallback that fails while watched leaves the handover done: only a standby that had not
  // taken over is a handover abandoned.
  const bool watched = in_phase<handover::Watching>(handover_);
  std::deque<Event> held;
  if (std::deque<Event>* pending = held_of(handover_)) held = std::move(*pending);
  // The standby, or the one still being launched when there is no link yet.
  Generation standby_engine = current_record().to;
  const Instant now = Clock::now();
  if (EngineLink* standby = standby_of(handover_)) {
    standby_engine = standby->generation;
    (void)send_to_engine(*standby, Abort{});
    trace_.standby_aborted(standby_engine, reason, now);
    retire(std::move(*standby));
  } else {
    // Still being launched: its process, if it comes, is dropped with its launch.
    trace_.launch_abandoned(standby_engine, reason, now);
  }
  handover_ = handover::Idle{};
  report_.panne = reason;
  log_line(format_text("ABANDON_{} {}", standby_engine.letter(), reason));
  if (watched) {
    complete_watched_handover();
  } else {
    end_record(HandoverOutcome::Abandoned, reason);
  }
  return journal_held_events(std::move(held));
}

void Supervisor::reap_retiring(Instant now) {
  for (auto it = retiring_.begin(); it != retiring_.end();) {
    EngineLink& link = it->first;
    close_commands(link);
    auto exited = poll_exit(link);
    if (exited && *exited) {
      note_exit(link.generation, std::move(**exited));
    } else if (now - it->second > kRetireLimit) {
      note_exit(link.generation, "arrêt forcé");
    } else {
      ++it;
      continue;
    }
    it = retiring_.erase(it);  // dropping the link terminates what still runs and reaps it
  }
}

Result<SessionReport> Supervisor::finish_session() {
  // A watch still under way ends with the session: its handover is done.
  if (in_phase<handover::Watching>(handover_)) complete_watched_handover();
  handover_ = handover::Idle{};  // drops the standby, if any
  retiring_.clear();
  if (auto sent = send_to_engine(active_, Retire{}); !sent) return std::move(sent).error();
  trace_.retire_sent(active_.generation);
  close_commands(active_);
  const Instant first_poll = Clock::now();
  std::string exit_text;
  for (;;) {
    auto exited = poll_exit(active_);
    if (!exited) return std::move(exited).error();
    if (*exited) {
      exit_text = std::move(**exited);
      break;
    }
    if (Clock::now() - first_poll > kRetireLimit) {
      exit_text = "arrêt forcé";
      break;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
  note_exit(active_.generation, std::move(exit_text));
  trace_.phase_end();
  return std::move(report_);
}

Status Supervisor::handle_active_message(Message message, Instant now) {
  if (auto* frame = std::get_if<Frame>(&message)) {
    active_.last_frame_at = now;
    // A's picture at the switch-over number is compared with B's: kept while B is prepared.
    const bool compared = std::holds_alternative<handover::Preparing>(handover_) ||
                          std::holds_alternative<handover::CatchingUp>(handover_);
    show_frame(*frame, compared, now);
    if (active_.last_frame) config_.pictures->give(std::move(active_.last_frame->rgba));
    active_.last_frame = std::move(*frame);
    if (auto checked = check_fallback(active_.last_frame->state, false); !checked) return checked;
    return check_standby_ready();
  }
  if (const auto* action = std::get_if<Action>(&message)) return on_action(action->id);
  if (std::holds_alternative<Ack>(message)) return {};
  if (const auto* snapshot = std::get_if<Snapshot>(&message)) {
    trace_.snapshot_received(active_.generation, snapshot->state.seq);
    if (std::holds_alternative<handover::Preparing>(handover_)) return on_active_snapshot(snapshot->state);
    return {};
  }
  return handle_engine_failure(active_.generation,
                               Error(format_text("message inattendu du moteur actif : {}", debug_text(message))));
}

Status Supervisor::handle_standby_message(EngineLink& standby, Message message, Instant now) {
  const Generation engine = standby.generation;
  const auto forbidden = [&] {
    return handle_engine_failure(engine,
                                 Error(format_text("message interdit hors activation : {}", debug_text(message))));
  };
  if (std::holds_alternative<Hello>(message)) {
    if (auto* preparing = std::get_if<handover::Preparing>(&handover_)) return on_standby_hello(*preparing, engine, message);
    return forbidden();
  }
  if (auto* frame = std::get_if<Frame>(&message)) {
    standby.last_frame_at = now;
    if (auto checked = check_replay(frame->state); !checked) return checked;
    if (auto checked = check_fallback(frame->state, true); !checked) return checked;
    // Either check may have let the standby go, or moved it into a rollback.
    EngineLink* holder = standby_of(handover_);
    if (!holder || holder->generation != engine) {
      config_.pictures->give(std::move(frame->rgba));
      return {};
    }
    if (holder->last_frame) config_.pictures->give(std::move(holder->last_frame->rgba));
    holder->last_frame = std::move(*frame);
    return check_standby_ready();
  }
  if (const auto* ack = std::get_if<Ack>(&message)) {
    if (!in_phase<handover::SwitchPending>(handover_) && !in_phase<handover::RollingBack>(handover_)) {
      return forbidden();
    }
    if (ack->seq != journal_seq_) return handle_engine_failure(engine, Error("accusé de coupure inattendu"));
    // The switch ends: its state is taken out whole, the link and the events it held.
    Handover ended = std::exchange(handover_, handover::Idle{});
    if (auto* pending = std::get_if<handover::SwitchPending>(&ended)) return on_switch_ack(std::move(*pending));
    return on_rollback_ack(std::move(std::get<handover::RollingBack>(ended)));
  }
  return forbidden();
}

Status Supervisor::on_engine_message(EngineMessage engine, Instant now) {
  if (!engine.message) return handle_engine_failure(engine.from, std::move(engine.message).error());
  if (engine.from == active_.generation) return handle_active_message(std::move(*engine.message), now);
  if (EngineLink* standby = standby_of(handover_); standby && standby->generation == engine.from) {
    return handle_standby_message(*standby, std::move(*engine.message), now);
  }
  return {};  // an engine let go (retired, abandoned or replaced), whatever its build
}

Status Supervisor::handle_event(SupervisorEvent event, Instant now) {
  struct Dispatch {
    Supervisor& s;
    Instant now;
    Status operator()(EngineMessage&& e) const { return s.on_engine_message(std::move(e), now); }
    Status operator()(StandbyLaunched&& e) const { return s.on_standby_launched(std::move(e)); }
    Status operator()(AttackVerdict&& e) const { return s.on_verdict(std::move(e)); }
    Status operator()(Click&&) const {
      s.on_click();
      return {};
    }
    Status operator()(HandoverKey&&) const {
      // The window sends it only where the session takes it.
      if (s.config_.settings.takes_handover_key()) return s.request_handover();
      return {};
    }
    Status operator()(ControlCommand&& command) const { return s.on_control(std::move(command)); }
    Status operator()(OutsideRequest&& request) const {
      if (request == OutsideRequest::End) {
        s.stop_requested_ = true;
        return {};
      }
      // As the key R: only where the session makes several handovers.
      if (!s.config_.settings.takes_handover_key()) return {};
      if (request == OutsideRequest::NewSeal) {
        s.requests_.new_seal();
        return s.start_requested_handover();
      }
      return s.request_handover();
    }
  };
  return std::visit(Dispatch{*this, now}, std::move(event));
}

Result<StepOutcome> Supervisor::tick(Instant now) {
  reap_retiring(now);
  if (stop_requested_) return StepOutcome::Finish;

  if (const auto* p = std::get_if<handover::Preparing>(&handover_); p && now - p->since > kPreparationLimit) {
    if (auto abandoned = abandon_standby("préparation expirée"); !abandoned) return std::move(abandoned).error();
  } else if (const auto* c = std::get_if<handover::CatchingUp>(&handover_); c && now - c->since > kPreparationLimit) {
    if (auto abandoned = abandon_standby("préparation expirée"); !abandoned) return std::move(abandoned).error();
  } else if (const auto* w = std::get_if<handover::Watching>(&handover_);
             w && (now - w->since > kWatchingLimit || (config_.settings.checks_new_build() && watch_over(*w, now)))) {
    // Where the new build is checked, the fallback goes as soon as the watch is over.
    retire_standby();
  } else if (const auto* s = std::get_if<handover::SwitchPending>(&handover_)) {
    // While the switch is pending nothing else happens in a tick: no image check, no Tick, no input.
    if (now - s->since > kSwitchLimit) {
      if (auto abandoned = abandon_standby("coupure expirée"); !abandoned) return std::move(abandoned).error();
    }
    return StepOutcome::SkipDispatch;
  } else if (const auto* r = std::get_if<handover::RollingBack>(&handover_)) {
    if (now - r->since > kSwitchLimit) return Error("retour arrière impossible, resynchronisation nécessaire");
    return StepOutcome::SkipDispatch;
  }

  const Clock::duration limit = std::holds_alternative<handover::Watching>(handover_)
                                    ? Clock::duration(kWatchedImageLimit)
                                    : Clock::duration(kImageLimit);
  if (now - active_.last_frame_at > limit) {
    if (auto handled = handle_engine_failure(
            active_.generation,
            Error(format_text("aucune image depuis {} ms",
                              std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())));
        !handled)
      return std::move(handled).error();
    return StepOutcome::SkipDispatch;
  }

  if (auto journaled = journal_event(Tick{}); !journaled) return std::move(journaled).error();
  trace_.tick(journal_seq_);
  if (auto captured = send_due_capture(); !captured) return std::move(captured).error();
  requests_.on_tick(now);
  if (auto started = start_requested_handover(); !started) return std::move(started).error();
  auto outcome = mode_step_(*this);
  if (!outcome || *outcome != StepOutcome::Dispatch) return outcome;
  if (auto dispatched = dispatch_input(); !dispatched) return std::move(dispatched).error();
  return StepOutcome::Dispatch;
}

Status Supervisor::run_loop(Receiver<SupervisorEvent>& events_in) {
  platform::prepare_tick_thread();
  // The clock is read when the wait ends, and again after an event only: the first read serves
  // the event, the second whether the tick is due; either serves the tick and the next wait.
  Instant now = Clock::now();
  Instant next_tick = now;
  for (;;) {
    auto event = now < next_tick ? events_in.recv_deadline(next_tick) : events_in.try_recv();
    now = Clock::now();
    if (event) {
      if (auto handled = handle_event(std::move(*event), now); !handled) return handled;
      now = Clock::now();
    } else if (event.error() == RecvFailure::Closed) {
      return Error("hôte fermé");
    }
    if (now < next_tick) continue;
    next_tick = std::max(next_tick + kTickPeriod, now);  // late ticks are not made up
    auto outcome = tick(now);
    if (!outcome) return std::move(outcome).error();
    if (*outcome == StepOutcome::Finish) return {};
  }
}

}  // namespace talo
