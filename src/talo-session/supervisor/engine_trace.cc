/*
 * Puts engine and handover events on the tracks of a TraceLog, looking each track up by its text
 * on every call, so callers keep no handle; with a null log the trace_ functions do nothing.
 */
#include "talo-session/supervisor/engine_trace.h"

#include <utility>

#include "base/format.h"

namespace talo {

TraceLog::Track engine_track(TraceLog& trace, Generation engine) {
  // The number keeps two launches of one build on separate tracks: number 2 of build A gives
  // "moteur A (génération 2)".
  return trace.track(format_text("moteur {} (génération {})", engine.letter(), engine.number));
}

void trace_engine_state(TraceLog* trace, Generation engine, std::string_view state, Instant at, std::string args) {
  if (trace) trace->state(engine_track(*trace, engine), state, "moteur", at, std::move(args));
}

void trace_engine_step(TraceLog* trace, Generation engine, std::string_view step, Instant at, std::string args) {
  if (trace) trace->instant_on(engine_track(*trace, engine), step, "protocole", at, std::move(args));
}

void trace_engine_end(TraceLog* trace, Generation engine, std::string_view what, Instant at, std::string args) {
  if (!trace) return;
  const TraceLog::Track track = engine_track(*trace, engine);
  // The open state is closed at the same `at` as the instant; `args` go to the instant alone.
  trace->end_state(track, at);
  trace->instant_on(track, what, "moteur", at, std::move(args));
}

TraceLog::Track handovers_track(TraceLog& trace) { return trace.track("relèves"); }

}  // namespace talo
