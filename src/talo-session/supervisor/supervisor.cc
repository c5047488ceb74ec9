#include "talo-session/supervisor/supervisor.h"

#include <algorithm>
#include <thread>
#include <type_traits>

#include "base/format.h"
#include "platform/runtime.h"
#include "talo-session/protocol/codec.h"

namespace talo {

using namespace std::chrono_literals;

namespace {

constexpr auto kGreetingLimit = 5s;
constexpr auto kPreparationLimit = 5s;
constexpr auto kWatchingLimit = 60s;
constexpr auto kSwitchLimit = 250ms;
constexpr auto kRetireLimit = 500ms;
constexpr auto kExitPoll = 2ms;

// Posts a Click for every click of the window until either channel closes. Never joined.
void run_click_forwarder(Receiver<Click> clicks, Sender<SupervisorEvent> events) {
  while (clicks.recv()) {
    if (!events.send(SupervisorEvent(Click{}))) return;
  }
}

}  // namespace

bool greets_as(const Message& m, const char* build) {
  const auto* hello = std::get_if<Hello>(&m);
  return hello && hello->protocol == kProtocolVersion && hello->schema == kSchemaVersion && hello->build == build;
}

void Supervisor::log_line(std::string text) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session_start).count();
  report.log.push_back({static_cast<u128>(ms), std::move(text)});
}

Status Supervisor::journal_event(Event event) {
  if (in_phase<phase::SwitchPending>(phase)) {
    held_events.push_back(event);
    return {};
  }
  ++journal_seq;
  delta_journal.emplace_back(journal_seq, event);
  if (delta_journal.size() > kJournalCapacity) delta_journal.pop_front();
  const Delta delta{journal_seq, event};
  if ((in_phase<phase::Watching>(phase) || in_phase<phase::CatchingUp>(phase)) && standby) {
    if (auto sent = send_to_engine(*standby, delta); !sent) {
      if (auto handled = handle_engine_failure(standby->index, std::move(sent).error()); !handled) return handled;
    }
  }
  if (auto sent = send_to_engine(active, delta); !sent) return handle_engine_failure(active.index, std::move(sent).error());
  return {};
}

Status Supervisor::journal_held_events() {
  while (!held_events.empty()) {
    Event event = held_events.front();
    held_events.pop_front();
    if (auto journaled = journal_event(event); !journaled) return journaled;
  }
  return {};
}

void Supervisor::show_frame(const Frame& frame) {
  const Instant now = Clock::now();
  if (last_shown_at) report.ecart_images_max_ms = std::max(report.ecart_images_max_ms, now - *last_shown_at);
  last_shown_at = now;
  if (active.name == "B") {
    ++report.images_B;
  } else {
    ++report.images_A;
  }
  report.shown_state = frame.state;
  if (config.window && !config.window->frames.send(frame.rgba)) stop_requested = true;
}

Status Supervisor::handle_engine_failure(std::uint32_t index, Error error) {
  if (index == active.index) {
    if (!in_phase<phase::Watching>(phase)) return Error(format_text("moteur actif {} perdu", active.name), std::move(error));
    std::string text = error.one_line();
    report.panne = text;
    log_line(format_text("PANNE_{} {}", active.name, text));
    return begin_switch(true);
  }
  if (!is_standby(index)) return {};
  if (const auto* pending = std::get_if<phase::SwitchPending>(&phase); pending && pending->rollback) {
    return Error("les deux moteurs sont tombés", std::move(error));
  }
  return abandon_standby(error.one_line());
}

Status Supervisor::abandon_standby(std::string reason) {
  std::string name = "B";
  if (standby) {
    name = standby->name;
    (void)send_to_engine(*standby, Abort{});
    retire(std::move(*standby));
    standby.reset();
  }
  phase = phase::Active{};
  report.panne = reason;
  log_line(format_text("ABANDON_{} {}", name, reason));
  return journal_held_events();
}

void Supervisor::reap_retiring() {
  const Instant now = Clock::now();
  for (auto it = retiring.begin(); it != retiring.end();) {
    EngineLink& link = it->first;
    close_commands(link);
    auto exited = poll_exit(link);
    if (exited && *exited) {
      report.sorties.emplace_back(link.name, std::move(**exited));
    } else if (now - it->second > kRetireLimit) {
      report.sorties.emplace_back(link.name, "arrêt forcé");
    } else {
      ++it;
      continue;
    }
    it = retiring.erase(it);  // dropping the link terminates what still runs and reaps it
  }
}

Result<SessionReport> Supervisor::finish_session() {
  standby.reset();
  retiring.clear();
  if (auto sent = send_to_engine(active, Retire{}); !sent) return std::move(sent).error();
  close_commands(active);
  const Instant first_poll = Clock::now();
  std::string exit_text;
  for (;;) {
    auto exited = poll_exit(active);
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
  report.sorties.emplace_back(active.name, std::move(exit_text));
  return std::move(report);
}

Status Supervisor::handle_active_message(Message message) {
  if (auto* frame = std::get_if<Frame>(&message)) {
    active.last_frame_at = Clock::now();
    show_frame(*frame);
    active.last_frame = std::move(*frame);
    return check_standby_ready();
  }
  if (const auto* action = std::get_if<Action>(&message)) return on_action(action->id);
  if (std::holds_alternative<Ack>(message)) return {};
  if (const auto* snapshot = std::get_if<Snapshot>(&message)) {
    if (in_phase<phase::Preparing>(phase)) return on_active_snapshot(snapshot->state);
    return {};
  }
  return handle_engine_failure(active.index,
                               Error(format_text("message inattendu du moteur actif : {}", debug_text(message))));
}

Status Supervisor::handle_standby_message(Message message) {
  const auto forbidden = [&] {
    return handle_engine_failure(standby->index,
                                 Error(format_text("message interdit hors activation : {}", debug_text(message))));
  };
  if (std::holds_alternative<Hello>(message)) {
    if (in_phase<phase::Preparing>(phase)) return on_standby_hello(message);
    return forbidden();
  }
  if (auto* frame = std::get_if<Frame>(&message)) {
    standby->last_frame_at = Clock::now();
    standby->last_frame = std::move(*frame);
    return check_standby_ready();
  }
  if (const auto* ack = std::get_if<Ack>(&message)) {
    if (!in_phase<phase::SwitchPending>(phase)) return forbidden();
    if (ack->seq != journal_seq) return handle_engine_failure(standby->index, Error("accusé de coupure inattendu"));
    return on_standby_ack();
  }
  return forbidden();
}

Status Supervisor::handle_event(SupervisorEvent event) {
  if (auto* engine = std::get_if<EngineMessage>(&event)) {
    if (!engine->message) return handle_engine_failure(engine->index, std::move(engine->message).error());
    if (engine->index == active.index) return handle_active_message(std::move(*engine->message));
    if (is_standby(engine->index)) return handle_standby_message(std::move(*engine->message));
    return {};  // a retiring engine, or a standby already let go
  }
  if (auto* launched = std::get_if<StandbyLaunched>(&event)) return on_standby_launched(std::move(*launched));
  if (auto* verdict = std::get_if<AttackVerdict>(&event)) return on_verdict(std::move(*verdict));
  on_click();
  return {};
}

Result<StepOutcome> Supervisor::tick() {
  reap_retiring();
  if (stop_requested) return StepOutcome::Finish;

  const Instant now = Clock::now();
  if (const auto* p = std::get_if<phase::Preparing>(&phase); p && now - p->since > kPreparationLimit) {
    if (auto abandoned = abandon_standby("préparation expirée"); !abandoned) return std::move(abandoned).error();
  } else if (const auto* c = std::get_if<phase::CatchingUp>(&phase); c && now - c->since > kPreparationLimit) {
    if (auto abandoned = abandon_standby("préparation expirée"); !abandoned) return std::move(abandoned).error();
  } else if (const auto* w = std::get_if<phase::Watching>(&phase); w && now - w->since > kWatchingLimit) {
    retire_standby();
  } else if (const auto* s = std::get_if<phase::SwitchPending>(&phase)) {
    // While the switch is pending nothing else happens in a tick: no image check, no Tick, no input.
    if (now - s->since > kSwitchLimit) {
      if (s->rollback) return Error("retour arrière impossible, resynchronisation nécessaire");
      if (auto abandoned = abandon_standby("coupure expirée"); !abandoned) return std::move(abandoned).error();
    }
    return StepOutcome::SkipDispatch;
  }

  const auto limit = in_phase<phase::Watching>(phase) ? 200ms : 1000ms;
  if (Clock::now() - active.last_frame_at > limit) {
    if (auto handled = handle_engine_failure(
            active.index, Error(format_text("aucune image depuis {} ms", std::chrono::milliseconds(limit).count())));
        !handled)
      return std::move(handled).error();
    return StepOutcome::SkipDispatch;
  }

  if (auto journaled = journal_event(Tick{}); !journaled) return std::move(journaled).error();
  if (auto captured = send_due_capture(); !captured) return std::move(captured).error();
  auto outcome = mode_step(*this);
  if (!outcome || *outcome != StepOutcome::Dispatch) return outcome;
  if (auto dispatched = dispatch_input(); !dispatched) return std::move(dispatched).error();
  return StepOutcome::Dispatch;
}

Status Supervisor::run_loop(Receiver<SupervisorEvent>& events_in) {
  Instant next_tick = Clock::now();
  for (;;) {
    auto event = Clock::now() < next_tick ? events_in.recv_deadline(next_tick) : events_in.try_recv();
    if (event) {
      if (auto handled = handle_event(std::move(*event)); !handled) return handled;
    } else if (event.error() == RecvFailure::Closed) {
      return Error("hôte fermé");
    }
    if (Clock::now() < next_tick) continue;
    next_tick = std::max(next_tick + kTickPeriod, Clock::now());  // late ticks are not made up
    auto outcome = tick();
    if (!outcome) return std::move(outcome).error();
    if (*outcome == StepOutcome::Finish) return {};
  }
}

Result<SessionReport> run_session(SessionConfig config, std::function<Result<StepOutcome>(Supervisor&)> mode_step) {
  const Instant session_start = Clock::now();
  auto [events_tx, events_rx] = bounded_channel<SupervisorEvent>(kEventQueue);

  auto launched = launch_engine(config.package_dir, "A", config.public_key, 0, Fault::None);
  if (!launched) return std::move(launched).error();
  start_engine_reader(std::move(launched->output), 0, events_tx);
  EngineLink engine_a = std::move(launched->link);
  // From here on this thread ticks and forwards frames; A's verification, which may read a large
  // file, is behind it.
  platform::join_frame_chain();

  auto first = events_rx.recv_timeout(kGreetingLimit);
  if (!first) return Error("A ne répond pas", to_error(first.error()));
  auto* greeting = std::get_if<EngineMessage>(&*first);
  if (!greeting || greeting->index != 0 || !greeting->message) return Error("A a échoué au démarrage");
  if (!greets_as(*greeting->message, "A")) {
    return Error(format_text("moteur incompatible : {}", debug_text(*greeting->message)));
  }
  // A's first picture is due once it is asked to draw, not from its launch: a greeting that
  // takes most of its 5 s must not count against the image watchdog.
  engine_a.last_frame_at = Clock::now();
  if (auto sent = send_to_engine(engine_a, Snapshot{State{}}); !sent) return std::move(sent).error();
  if (auto sent = send_to_engine(engine_a, Commit{0}); !sent) return std::move(sent).error();

  auto commands = start_attack_path(events_tx);
  if (!commands) return std::move(commands).error();

  if (config.window) {
    std::thread(run_click_forwarder, std::move(config.window->clicks), events_tx).detach();
  }

  Supervisor sup;
  sup.active = std::move(engine_a);
  sup.session_start = session_start;
  sup.events = events_tx;
  sup.attack_commands = std::move(*commands);
  if (mode_step) {
    sup.mode_step = std::move(mode_step);
  } else if (config.window) {
    sup.mode_step = &Supervisor::window_step;
  } else {
    sup.mode_step = &Supervisor::scenario_step;
  }
  sup.config = std::move(config);
  sup.log_line("ACTIVE_A");
  events_tx.reset();  // the supervisor holds its own copy

  auto loop = sup.run_loop(events_rx);
  Result<SessionReport> outcome = loop ? sup.finish_session() : Result<SessionReport>(std::move(loop).error());
  // B's launch may still be under way. Closing the channel makes its post fail (or drops the
  // event already queued), which drops B's link and so terminates B; joining the thread keeps it
  // from running into the process's exit, where the libraries it uses are being torn down.
  events_rx.reset();
  if (sup.preparation.joinable()) sup.preparation.join();
  return outcome;
}

}  // namespace talo
