/*
 * Turns what happens in a session into entries of a trace log, and does nothing where the session
 * has no log. States and steps of an engine go on a track of its own, handovers and rollbacks on a
 * shared one, and the phase on the calling thread's track. The event methods test log_ before they
 * use the small helpers, which dereference it unchecked. Extra values travel as bare JSON members,
 * without braces, so several are joined with a comma and texts pass through json_string.
 */
#include "talo-session/supervisor/session_trace.h"

#include <chrono>

#include "base/format.h"

namespace talo {

namespace {

std::int64_t whole_micros(Clock::duration d) {
  // Truncates toward zero: 1999 ns gives 1. The argument is a duration, so fields named in ms or
  // in us both come out right, 1.5 ms as 1500.
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

std::string reason_args(std::string_view reason) { return "\"raison\": " + json_string(reason); }

std::string k_args(std::uint64_t k) { return "\"K\": " + std::to_string(k); }

}  // namespace

// The track is found again by its text at each call, so the text must stay the same for an
// engine's whole life. The number keeps apart two engines of the same letter: B of generation 1
// gets "moteur B (génération 1)".
TraceLog::Track SessionTrace::engine_track(Generation engine) const {
  return log_->track(format_text("moteur {} (génération {})", engine.letter(), engine.number));
}

TraceLog::Track SessionTrace::handovers_track() const { return log_->track("relèves"); }

void SessionTrace::engine_state(Generation engine, std::string_view state, Instant at, std::string args) const {
  log_->state(engine_track(engine), state, "moteur", at, std::move(args));
}

void SessionTrace::engine_step(Generation engine, std::string_view step, Instant at, std::string args) const {
  log_->instant_on(engine_track(engine), step, "protocole", at, std::move(args));
}

// Closes the engine's open state and marks the end at the same instant, so no state runs on past
// it. The other engine methods only open states.
void SessionTrace::engine_end(Generation engine, std::string_view what, Instant at, std::string args) const {
  const TraceLog::Track track = engine_track(engine);
  log_->end_state(track, at);
  log_->instant_on(track, what, "moteur", at, std::move(args));
}

// Must run on the supervisor's own thread, since the name given applies to the thread that calls.
void SessionTrace::session_started(Instant start) {
  if (!log_) return;
  log_->name_thread("superviseur");
  engine_state(kFirstGeneration, "lancement", start);
}

// A null failure means the launch succeeded, and the engine's track moves on to waiting for the
// greeting. Otherwise its state is closed here, as run_session returns at once and no exit will be
// noted.
void SessionTrace::first_launch_ended(Instant start, const Error* failure) {
  if (!log_) return;
  const Instant now = Clock::now();
  log_->span("lancement", "moteur", start, now, "\"moteur\": \"A\"");
  if (failure) {
    engine_end(kFirstGeneration, "lancement impossible", now, "\"erreur\": " + json_string(failure->one_line()));
  } else {
    engine_state(kFirstGeneration, "attente du salut", now);
  }
}

void SessionTrace::first_engine_greeted(Instant at) {
  if (log_) engine_step(kFirstGeneration, "Hello reçu", at);
}

// The zeros are written here, not passed in: they mirror the initial Snapshot and the Commit{0}
// that run_session sends just before, and must change with them. Both steps carry one time, read
// after the two sends.
void SessionTrace::first_engine_active() {
  if (!log_) return;
  const Instant now = Clock::now();
  engine_step(kFirstGeneration, "Snapshot envoyé", now, "\"seq\": 0");
  engine_step(kFirstGeneration, "Commit envoyé", now, k_args(0));
  engine_state(kFirstGeneration, "actif", now);
}

void SessionTrace::phase(std::string_view text, Instant at) {
  if (log_) log_->state(log_->thread_track(), text, "phase", at);
}

void SessionTrace::phase_end() {
  if (log_) log_->end_state(log_->thread_track(), Clock::now());
}

// Opens two states at the same instant, one for the handover and one for the engine being brought
// in.
void SessionTrace::handover_started(const HandoverRecord& record, Instant at) {
  if (!log_) return;
  log_->state(handovers_track(),
              format_text("relève {} ({} → {})", record.number, record.from.letter(), record.to.letter()), "releve",
              at);
  engine_state(record.to, "lancement", at);
}

// For the thread that does the launch, once it has ended: it renames the calling thread, and its
// span closes at the present. The engine's own track is left to standby_launched.
void SessionTrace::standby_launch(Generation standby, Instant start) const {
  if (!log_) return;
  log_->name_thread(format_text("préparation {} (génération {})", standby.letter(), standby.number));
  log_->span("lancement", "moteur", start, Clock::now(),
             "\"moteur\": " + json_string(standby.name()) + ", \"generation\": " + std::to_string(standby.number));
}

void SessionTrace::standby_launched(Generation standby) {
  if (log_) engine_state(standby, "attente du salut", Clock::now());
}

// A single clock reading serves the step and the state, so the next state starts exactly where the
// message is marked.
void SessionTrace::standby_greeted(Generation standby) {
  if (!log_) return;
  const Instant now = Clock::now();
  engine_step(standby, "Hello reçu", now);
  engine_state(standby, "attente de l'état", now);
}

void SessionTrace::capture_sent(Generation active) {
  if (log_) engine_step(active, "Capture envoyé", Clock::now());
}

void SessionTrace::snapshot_received(Generation active, std::uint64_t seq) {
  if (log_) engine_step(active, "Snapshot reçu", Clock::now(), "\"seq\": " + std::to_string(seq));
}

void SessionTrace::catch_up_sent(Generation standby, std::uint64_t seq, std::size_t deltas) {
  if (!log_) return;
  const Instant now = Clock::now();
  engine_step(standby, "Snapshot envoyé", now, format_text("\"seq\": {}, \"deltas\": {}", seq, deltas));
  engine_state(standby, "rattrapage", now);
}

void SessionTrace::commit_sent(Generation engine, std::uint64_t k) {
  if (!log_) return;
  const Instant now = Clock::now();
  engine_step(engine, "Commit envoyé", now, k_args(k));
  engine_state(engine, "bascule", now, k_args(k));
}

// rolled_back_from is set only when the takeover is a rollback; that engine then passes to its
// withdrawal at the very instant the other becomes active.
void SessionTrace::took_over(Generation incoming, std::uint64_t k, Instant at,
                             std::optional<Generation> rolled_back_from) {
  if (!log_) return;
  engine_step(incoming, "Ack reçu", at, k_args(k));
  engine_state(incoming, "actif", at);
  if (rolled_back_from) engine_state(*rolled_back_from, "retrait", at);
}

// The span is drawn from the two instants, while the figure written is the gap as given; neither
// is computed from the other here.
void SessionTrace::picture_gap(Instant from, Instant at, Clock::duration gap) {
  if (!log_) return;
  log_->span_on(handovers_track(), "écart des images", "releve", from, at,
                format_text("\"ecart_images_releve_us\": {}", whole_micros(gap)));
}

void SessionTrace::fallback_kept(Generation engine, Instant at) {
  if (!log_) return;
  engine_step(engine, "Standby envoyé", at);
  engine_state(engine, "secours", at);
}

// Changes the state without marking a message, unlike retire_sent, which notes the Retire and sets
// the same state again at its own time.
void SessionTrace::engine_let_go(Generation engine, Instant at) {
  if (log_) engine_state(engine, "retrait", at);
}

void SessionTrace::retire_sent(Generation engine) {
  if (!log_) return;
  const Instant now = Clock::now();
  engine_step(engine, "Retire envoyé", now);
  engine_state(engine, "retrait", now);
}

// The state stays open after the Abort, until engine_exited closes it; launch_abandoned closes it
// at once.
void SessionTrace::standby_aborted(Generation standby, std::string_view reason, Instant at) {
  if (!log_) return;
  engine_step(standby, "Abort envoyé", at);
  engine_state(standby, "retrait", at, reason_args(reason));
}

void SessionTrace::launch_abandoned(Generation standby, std::string_view reason, Instant at) {
  if (log_) engine_end(standby, "abandon", at, reason_args(reason));
}

void SessionTrace::engine_failed(Generation engine, std::string_view reason) {
  if (log_) engine_state(engine, "panne", Clock::now(), reason_args(reason));
}

void SessionTrace::handover_ended(const HandoverRecord& record, HandoverOutcome outcome, Instant at) {
  if (!log_) return;
  const TraceLog::Track track = handovers_track();
  log_->end_state(track, at);
  // Indexed by the outcome's integer value, so the order must follow HandoverOutcome and a new
  // outcome needs its text here: value 2 reads "abandonnee".
  static constexpr const char* kOutcomes[] = {"en_cours", "terminee", "abandonnee", "retour_arriere"};
  // Sums up the whole record in one entry, after the handover's state is closed. A handover
  // without a switch seq or a failure gets a JSON null for it, unquoted, so the keys are the same
  // in each entry.
  log_->instant_on(
      track, "releve", "session", at,
      format_text("\"numero\": {}, \"de\": {}, \"vers\": {}, \"moteur\": {}, \"resultat\": {}, \"K\": {}, "
                  "\"pixels_differents_a_K\": {}, \"preparation_us\": {}, \"bascule_us\": {}, "
                  "\"ecart_images_releve_us\": {}, \"panne\": {}",
                  record.number, record.from.number, record.to.number, json_string(record.to.name()),
                  json_string(kOutcomes[static_cast<int>(outcome)]),
                  record.switch_seq ? std::to_string(*record.switch_seq) : std::string("null"),
                  record.pixels_differents_a_K, whole_micros(record.preparation_ms), whole_micros(record.bascule_us),
                  whole_micros(record.ecart_images_releve_ms),
                  record.panne ? json_string(*record.panne) : std::string("null")));
}

// Same number as the handover it undoes, with the direction turned round: handover 3 from A to B
// gives "retour arrière 3 (B → A)".
void SessionTrace::rollback_started(const HandoverRecord& record) {
  if (!log_) return;
  log_->state(handovers_track(),
              format_text("retour arrière {} ({} → {})", record.number, record.to.letter(), record.from.letter()),
              "releve", Clock::now());
}

void SessionTrace::rollback_ended(Instant at) {
  if (log_) log_->end_state(handovers_track(), at);
}

void SessionTrace::engine_exited(Generation engine, std::string_view text) {
  if (!log_) return;
  engine_end(engine, "sortie", Clock::now(),
             "\"moteur\": " + json_string(engine.name()) + ", \"generation\": " + std::to_string(engine.number) +
                 ", \"fin\": " + json_string(text));
}

// The log is tested before the text is built, so a session without a trace formats nothing at each
// tick.
void SessionTrace::tick(std::uint64_t seq) {
  if (log_) log_->instant("tick", "session", Clock::now(), "\"seq\": " + std::to_string(seq));
}

void SessionTrace::frame_shown(Generation engine, std::uint64_t seq) {
  if (!log_) return;
  log_->instant("image_affichee", "session", Clock::now(),
                "\"moteur\": " + json_string(engine.name()) + ", \"seq\": " + std::to_string(seq));
}

// "de_nouveau" is written only for an attack submitted again, and is absent otherwise rather than
// false: id 7 sent again gives "id": 7, "de_nouveau": true.
void SessionTrace::attack(std::uint64_t id, bool again) {
  if (!log_) return;
  log_->instant("attaque", "combat", Clock::now(),
                "\"id\": " + std::to_string(id) + (again ? ", \"de_nouveau\": true" : ""));
}

void SessionTrace::verdict(std::uint64_t id, std::int32_t hp) {
  if (!log_) return;
  log_->instant("verdict", "combat", Clock::now(),
                "\"id\": " + std::to_string(id) + ", \"pv\": " + std::to_string(hp));
}

}  // namespace talo
