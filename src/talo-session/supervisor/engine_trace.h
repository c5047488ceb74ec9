// The trace of each engine's life: a track per launch ("moteur B (génération 1)") that goes from
// state to state (lancement, attente du salut, attente de l'état, rattrapage, bascule, actif,
// secours, panne, retrait) until its exit, with the protocol's steps between the host and it
// as instants ("Capture envoyé", "Snapshot reçu", "Ack reçu", …). Nothing is done without a trace.
#pragma once

#include <string>
#include <string_view>

#include "base/trace_log.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/handover_phase.h"

namespace talo {

// The engine's track.
TraceLog::Track engine_track(TraceLog& trace, Generation engine);

// The engine is in `state` from `at` on, until its next state or its end.
void trace_engine_state(TraceLog* trace, Generation engine, std::string_view state, Instant at, std::string args = {});

// A step of the protocol, or another moment of the engine's life, at `at`.
void trace_engine_step(TraceLog* trace, Generation engine, std::string_view step, Instant at, std::string args = {});

// The end of the engine's life at `at`: its last state ends there, with the instant `what`.
void trace_engine_end(TraceLog* trace, Generation engine, std::string_view what, Instant at, std::string args = {});

// The track of the session's handovers: one span per handover, from its start to its outcome,
// holding the gap in the pictures at its cutover.
TraceLog::Track handovers_track(TraceLog& trace);

}  // namespace talo
