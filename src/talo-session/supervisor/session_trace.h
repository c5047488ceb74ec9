// What the trace of a session shows of the supervisor's work, one call per moment of the
// session, each doing nothing when the session is not traced (and then reading no clock and
// making no text):
// - the phases, one per line of the event log, on the supervisor thread's track;
// - each engine's life, a track per launch ("moteur B (génération 1)") that goes from state to
//   state (lancement, attente du salut, attente de l'état, rattrapage, bascule, actif, secours,
//   panne, retrait) until its exit, with the protocol's steps between the host and it as
//   instants ("Capture envoyé", "Snapshot reçu", "Ack reçu", …);
// - the handovers, a track of their own ("relèves") with one span per handover from its start
//   to its outcome, holding the gap in the pictures at its cutover, and an instant "releve"
//   with its figures where its outcome is known;
// - the ticks, the pictures shown, the attacks and their verdicts, as instants.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/trace_log.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/session_clock.h"
#include "talo-session/supervisor/handover_record.h"

namespace talo {

class SessionTrace {
 public:
  // `log` may be null: nothing is traced.
  explicit SessionTrace(std::shared_ptr<TraceLog> log) : log_(std::move(log)) {}

  const std::shared_ptr<TraceLog>& log() const { return log_; }

  // --- the session's first engine, before the supervisor runs (on the supervisor thread)
  // Names the supervisor thread's track; engine A is being launched since `start`.
  void session_started(Instant start);
  // A's launch ended: it waits for its greeting, or it could not start (`failure`).
  void first_launch_ended(Instant start, const Error* failure);
  void first_engine_greeted(Instant at);
  // A was sent its snapshot and Commit: it is active.
  void first_engine_active();

  // --- the phases, on the track of the thread that calls (the supervisor's)
  // The log line `text` begins a phase that lasts until the next line.
  void phase(std::string_view text, Instant at);
  // The last phase ends: the session is over.
  void phase_end();

  // --- the handovers
  // The handover of `record` starts at `at`: its span, and its standby's launch.
  void handover_started(const HandoverRecord& record, Instant at);
  // On the launching thread: the standby's launch, from `start` until now.
  void standby_launch(Generation standby, Instant start) const;
  // The standby's process runs and is heard from: it waits for its greeting.
  void standby_launched(Generation standby);
  // The standby greeted as it should: it waits for the active engine's state.
  void standby_greeted(Generation standby);
  void capture_sent(Generation active);
  void snapshot_received(Generation active, std::uint64_t seq);
  // The standby was sent the snapshot and the `deltas` journal events after it: it catches up.
  void catch_up_sent(Generation standby, std::uint64_t seq, std::size_t deltas);
  // `engine` was asked to take over at `k`.
  void commit_sent(Generation engine, std::uint64_t k);
  // `incoming` acknowledged the switch at `k` and is active from `at`; in a rollback the engine
  // it took the session back from is let go.
  void took_over(Generation incoming, std::uint64_t k, Instant at, std::optional<Generation> rolled_back_from);
  // The gap in the pictures at the cutover, from the last picture before the Ack (or the
  // handover's start, when that picture came before it) to `at`.
  void picture_gap(Instant from, Instant at, Clock::duration gap);
  // The previous engine was told to stand by and kept in step as the fallback.
  void fallback_kept(Generation engine, Instant at);
  // `engine` is let go without a word to it (it could not be told to stand by).
  void engine_let_go(Generation engine, Instant at);
  // `engine` was told to retire.
  void retire_sent(Generation engine);
  // The standby was aborted for `reason`, or, still being launched, dropped with its launch.
  void standby_aborted(Generation standby, std::string_view reason, Instant at);
  void launch_abandoned(Generation standby, std::string_view reason, Instant at);
  // The new engine failed while watched: it is in "panne".
  void engine_failed(Generation engine, std::string_view reason);
  // The handover of `record` ends at `at` with `outcome` (Completed at the switch, whatever
  // the watch of the new engine then shows): its span ends, with its figures.
  void handover_ended(const HandoverRecord& record, HandoverOutcome outcome, Instant at);
  // The rollback of `record`'s handover begins: a span of its own on the handovers' track.
  void rollback_started(const HandoverRecord& record);
  // The rollback is done: the fallback took the session back.
  void rollback_ended(Instant at);
  // An engine's exit, with its text.
  void engine_exited(Generation engine, std::string_view text);

  // --- instants of the session
  void tick(std::uint64_t seq);
  void frame_shown(Generation engine, std::uint64_t seq);
  // An attack submitted, `again` on behalf of an engine that did not make it.
  void attack(std::uint64_t id, bool again);
  void verdict(std::uint64_t id, std::int32_t hp);

 private:
  void engine_state(Generation engine, std::string_view state, Instant at, std::string args = {}) const;
  void engine_step(Generation engine, std::string_view step, Instant at, std::string args = {}) const;
  // The engine's last state ends at `at`, with the instant `what`.
  void engine_end(Generation engine, std::string_view what, Instant at, std::string args = {}) const;
  TraceLog::Track engine_track(Generation engine) const;
  TraceLog::Track handovers_track() const;

  std::shared_ptr<TraceLog> log_;
};

}  // namespace talo
