// Session mode of talo-host: read the public key, run one session (with or without the
// window) and print its summary on standard output; talo-trace's trace beside it.
#pragma once

#include <string>

#include "base/result.h"
#include "talo-host/trace_file.h"
#include "talo-session/supervisor/session_settings.h"

namespace talo {

// Runs the session to its end; the summary has been printed when this succeeds. With `trace`,
// the session is noted there and its trace written at the end, whatever the end: a session
// that fails is reported as without a trace, and a trace that cannot be written is an error
// after the summary.
Status run_session_mode(const SessionSettings& settings, TraceFile* trace = nullptr);

}  // namespace talo
