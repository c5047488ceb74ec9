// The supervisor: the one owner of a session's state, run on one thread, reacting to the events
// of its channel and to its 16 ms tick. The session loop and the shared operations are in
// supervisor.cc, the standby and cutover steps in standby.cc, inputs, actions, verdicts and the
// two mode steps in actions.cc.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "talo-session/authority/attack_submission.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/handover_phase.h"
#include "talo-session/supervisor/session_config.h"
#include "talo-session/supervisor/session_report.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

inline constexpr auto kTickPeriod = std::chrono::milliseconds(16);
inline constexpr std::size_t kJournalCapacity = 512;
inline constexpr std::size_t kInputQueueCapacity = 64;

// What a mode step tells the tick to do next.
enum class StepOutcome { Dispatch, SkipDispatch, Finish };

struct Supervisor {
  EngineLink active;
  std::optional<EngineLink> standby;
  std::vector<std::pair<EngineLink, Instant>> retiring;
  HandoverPhase phase = phase::Active{};
  std::uint64_t journal_seq = 0;
  std::deque<std::pair<std::uint64_t, Event>> delta_journal;
  std::deque<Event> held_events;
  std::deque<std::uint64_t> input_queue;
  std::uint64_t next_input_id = 1;
  std::optional<std::uint64_t> awaiting_input;
  std::uint64_t outstanding_attacks = 0;
  bool standby_prepared = false;
  bool stop_requested = false;
  std::optional<Instant> last_shown_at;
  Instant session_start;
  Sender<SupervisorEvent> events;
  // The thread that launches engine B; joined when the session ends (run_session).
  std::thread preparation;
  Sender<AttackCommand> attack_commands;
  SessionConfig config;
  SessionReport report;

  // --- the loop and its shared operations (supervisor.cc)
  Status run_loop(Receiver<SupervisorEvent>& events_in);
  // One tick; Finish ends the loop successfully.
  Result<StepOutcome> tick();
  Status handle_event(SupervisorEvent event);
  Status handle_active_message(Message message);
  Status handle_standby_message(Message message);

  void log_line(std::string text);
  Status journal_event(Event event);
  // Journals the events held back while a switch was pending, oldest first.
  Status journal_held_events();
  void show_frame(const Frame& frame);
  Status handle_engine_failure(std::uint32_t index, Error error);
  Status abandon_standby(std::string reason);
  void reap_retiring();
  Result<SessionReport> finish_session();

  // --- standby, catch-up and cutover (standby.cc)
  void prepare_standby();
  Status on_standby_launched(StandbyLaunched launched);
  Status on_standby_hello(const Message& message);
  // Sends the Capture that B's greeting called for, once the tick's Tick is journaled.
  Status send_due_capture();
  Status on_active_snapshot(const State& snapshot);
  Status check_standby_ready();
  Status begin_switch(bool rollback);
  Status on_standby_ack();
  void retire_standby();

  // --- inputs, actions, verdicts, mode steps (actions.cc)
  void on_click();
  Status dispatch_input();
  Status on_action(std::uint64_t id);
  Status on_verdict(AttackVerdict verdict);
  // Asks for one verdict per outstanding attack (posting failures are ignored).
  void await_outstanding_verdicts();
  Result<StepOutcome> window_step();
  Result<StepOutcome> scenario_step();

  // Which step the tick runs: the window step with a window link, the scenario otherwise.
  // Tests may put their own here.
  std::function<Result<StepOutcome>(Supervisor&)> mode_step;

  bool is_standby(std::uint32_t index) const { return standby && standby->index == index; }
  void retire(EngineLink link) { retiring.emplace_back(std::move(link), Clock::now()); }
};

// Whether `m` is the greeting of protocol 1, schema 1 and exactly this build.
bool greets_as(const Message& m, const char* build);

// Starts the authority and the attack submission thread; returns the command channel.
Result<Sender<AttackCommand>> start_attack_path(Sender<SupervisorEvent> events);

// Runs one session to its end. `mode_step`, when given, replaces the mode step (tests).
Result<SessionReport> run_session(SessionConfig config,
                                  std::function<Result<StepOutcome>(Supervisor&)> mode_step = {});

}  // namespace talo
