// The supervisor: the one owner of a session's state, run on one thread, reacting to the events
// of its channel and to its 16 ms tick. The session loop and the shared operations are in
// supervisor.cc, the standby and cutover steps in standby.cc, inputs, actions, verdicts and the
// window's step in actions.cc; the built-in scenario is its own object (scenario.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "talo-session/authority/attack_submission.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/handover.h"
#include "talo-session/supervisor/handover_requests.h"
#include "talo-session/supervisor/preparation_thread.h"
#include "talo-session/supervisor/refused_builds.h"
#include "talo-session/supervisor/session_config.h"
#include "talo-session/supervisor/session_history.h"
#include "talo-session/supervisor/session_limits.h"
#include "talo-session/supervisor/session_report.h"
#include "talo-session/supervisor/session_trace.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

inline constexpr auto kTickPeriod = limits::kTickPeriod;
inline constexpr std::size_t kInputQueueCapacity = 64;

// What a mode step tells the tick to do next.
enum class StepOutcome { Dispatch, SkipDispatch, Finish };

class Supervisor;

// The step of the session's mode, run by every tick after its Tick: the window's step with a
// window link, the built-in scenario without one, or what the caller of run_session passes in.
using ModeStep = std::function<Result<StepOutcome>(Supervisor&)>;

class Supervisor {
 public:
  // A session whose engine A is active (it has greeted and been sent its snapshot and Commit).
  // Logs "ACTIVE_" with its letter.
  Supervisor(EngineLink active, SessionConfig config, Sender<SupervisorEvent> events,
             Sender<AttackCommand> attack_commands, ModeStep mode_step, Instant session_start);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // --- the session run
  // Handles events and ticks until the mode step finishes, or an error ends the session.
  Status run_loop(Receiver<SupervisorEvent>& events_in);
  Status handle_event(SupervisorEvent event) { return handle_event(std::move(event), Clock::now()); }
  // `now` is when the loop took the event: the clock is read once a wake.
  Status handle_event(SupervisorEvent event, Instant now);
  // One tick; Finish ends the loop successfully.
  Result<StepOutcome> tick() { return tick(Clock::now()); }
  // `now` is when the loop found the tick due.
  Result<StepOutcome> tick(Instant now);
  // After a successful loop: lets every engine go and returns the report.
  Result<SessionReport> finish_session();

  // --- what a mode step sees and does
  Instant session_start() const { return session_start_; }
  const Handover& phase() const { return handover_; }
  const SessionReport& report() const { return report_; }
  // The newest frame of the active engine, if it has sent one.
  const std::optional<Frame>& active_frame() const { return active_.last_frame; }
  // The handovers started so far.
  std::uint32_t handovers_started() const { return static_cast<std::uint32_t>(report_.releves.size()); }
  // After a handover, phase Watching, or phase Active with no handover asked for and not yet
  // started: the last handover has switched or been abandoned.
  bool handover_settled() const;
  // Phase Active, no standby, no handover asked for, and every engine let go has exited or
  // been stopped.
  bool at_rest() const;
  // Asks for a handover: started at once where it may be (HandoverRequests::may_start says
  // when), otherwise at a later tick. The start is phase Preparing, and a thread that launches
  // the standby of the build the active engine does not have.
  Status request_handover();
  // Retires the fallback once the new engine's watch is over, which ends it; true when no
  // fallback is kept.
  bool retire_watched_fallback();
  // Queues an input for the active engine; false when the queue is full.
  bool queue_input(std::uint64_t id);
  // Attacks submitted whose verdict has not been asked for.
  std::uint64_t outstanding_attacks() const { return outstanding_attacks_; }
  // Submits an attack once more, on behalf of the engine that did not make it; a failure to
  // post is "connexion fermée". Counts as outstanding.
  Status submit_again(std::uint64_t id);
  // Asks for one verdict per outstanding attack (posting failures are ignored).
  void await_outstanding_verdicts();

 private:
  friend class SupervisorProbe;  // the tests' view inside (testing/supervisor_probe.h)

  Status on_engine_message(EngineMessage engine, Instant now);
  Status handle_active_message(Message message, Instant now);
  // A message of the standby (in a rollback, of the fallback).
  Status handle_standby_message(EngineLink& standby, Message message, Instant now);

  void log_line(std::string text);
  // The exit of an engine, noted in the report and the trace.
  void note_exit(Generation engine, std::string text);
  Status journal_event(Event event);
  // Journals the events held back while a switch was pending, oldest first.
  Status journal_held_events(std::deque<Event> held);
  // Counts `frame` as shown and hands its picture to the window, if any: moved out of `frame`
  // unless `keep_pixels`.
  void show_frame(Frame& frame, bool keep_pixels, Instant now);
  Status handle_engine_failure(Generation engine, Error error);
  Status abandon_standby(std::string reason);
  // The active engine failed while watched: the fallback is asked to take the session back.
  Status roll_back(std::string reason);
  void reap_retiring(Instant now);
  // The record of the handover under way (or the last one).
  HandoverRecord& current_record() { return report_.releves.back(); }
  // The watch of the new engine has ended without a rollback: its handover, switched and noted
  // in the trace at the switch, is completed.
  void complete_watched_handover();
  // Ends the current record with `outcome` and notes it in the trace.
  void end_record(HandoverOutcome outcome, std::optional<std::string> panne = std::nullopt);

  // --- standby, catch-up and cutover (standby.cc)
  Status start_requested_handover();
  HandoverRequests::Situation start_situation();
  // Enters Preparing for `standby`'s generation with a new record, logged "PREPARING_".
  void enter_preparing(Generation standby, std::optional<EngineLink> link);
  Status on_standby_launched(StandbyLaunched launched);
  Status on_standby_hello(handover::Preparing& preparing, Generation standby, const Message& message);
  // Sends the Capture that B's greeting called for, once the tick's Tick is journaled.
  Status send_due_capture();
  Status on_active_snapshot(const State& snapshot);
  Status check_standby_ready();
  // Asks `standby` to take over at the current journal sequence.
  Status begin_switch(EngineLink standby);
  // Asks the fallback to take the session back at the current journal sequence.
  Status begin_rollback(EngineLink fallback);
  // Logs the pending switch and sends `engine` its Commit.
  Status send_commit(EngineLink& engine);
  Status on_switch_ack(handover::SwitchPending pending);
  Status on_rollback_ack(handover::RollingBack rolling_back);
  // `incoming` becomes the active engine at `now`; returns the one it replaces.
  EngineLink take_over(EngineLink incoming, Instant now);
  // After either switch: the new phase is logged, the held events journaled and the input the
  // session waits for sent to the engine now active.
  Status after_switch(std::deque<Event> held);
  // Where the new build is checked, while Watching: each state of the fallback against the one
  // the new engine showed at the same seq, whichever came first.
  Status check_fallback(const State& state, bool of_fallback);
  // Where the new build is checked, while CatchingUp: each state the standby reaches against
  // the one the session showed at the same seq.
  Status check_replay(const State& state);
  // The standby computed another state than the session's: refused where the build is checked
  // (never launched again), and abandoned.
  Status standby_diverged(std::string reason);
  // The new engine, watched, computed another state than its fallback: refused, rolled back.
  Status new_engine_diverged(std::string reason);
  // Whether the watch of the new engine is over at `now`: 16 pictures shown; where the new
  // build is checked, the watch period passed and the first action's attack over.
  bool watch_over(const handover::Watching& watching, Instant now) const;
  void retire_standby();

  // --- commands of the control socket (control.cc)
  Status on_control(ControlCommand command);
  // The answer to `line`, after doing what it asks.
  Result<std::string> control_answer(std::string_view line);
  std::string state_text() const;

  // --- inputs, actions, verdicts (actions.cc)
  void on_click();
  Status dispatch_input();
  Status on_action(std::uint64_t id);
  Status on_verdict(AttackVerdict verdict);

  bool is_standby(Generation engine) const;
  void retire(EngineLink link) { retiring_.emplace_back(std::move(link), Clock::now()); }

  EngineLink active_;
  Handover handover_ = handover::Idle{};
  std::vector<std::pair<EngineLink, Instant>> retiring_;
  std::uint64_t journal_seq_ = 0;
  SessionHistory history_;
  RefusedBuilds refused_;
  std::deque<std::uint64_t> input_queue_;
  std::uint64_t next_input_id_ = 1;  // of the inputs that clicks create
  std::optional<std::uint64_t> awaiting_input_;
  std::uint64_t outstanding_attacks_ = 0;
  bool stop_requested_ = false;
  std::uint32_t next_generation_ = kFirstGeneration.number + 1;
  PreparationThread preparation_;
  std::optional<Instant> last_shown_at_;
  Instant handover_began_;          // the start of the last handover's Preparing
  Instant session_start_;
  Sender<SupervisorEvent> events_;
  Sender<AttackCommand> attack_commands_;
  SessionConfig config_;
  SessionTrace trace_;
  HandoverRequests requests_;
  SessionReport report_;
  ModeStep mode_step_;
};

// The window's step: asks for the first handover ten ticks into the first attack shown, and
// for the verdicts held back once a handover has settled.
Result<StepOutcome> window_step(Supervisor& supervisor);

// Whether the frame's state shows an attack that started at least ten ticks ago: the moment
// the handover starts, in either mode.
bool attack_shown_long_enough(const std::optional<Frame>& frame);

// Whether `m` is the greeting of protocol 1, schema 1 and exactly this build.
bool greets_as(const Message& m, Build build);

// Starts the authority and the attack submission thread; returns the command channel.
Result<Sender<AttackCommand>> start_attack_path(Sender<SupervisorEvent> events);

// Runs one session to its end, with the window's step or the built-in scenario; `mode_step`,
// when given, is run in their place. Requests posted to `outside`, where given, reach the
// session while its supervisor runs.
Result<SessionReport> run_session(SessionConfig config, ModeStep mode_step = {},
                                  std::shared_ptr<OutsideRequests> outside = nullptr);

}  // namespace talo
