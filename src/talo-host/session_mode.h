// Session mode of talo-host: read the public key, run one session (with or without the
// window) and print its summary on standard output.
#pragma once

#include <string>

#include "base/result.h"
#include "talo-session/supervisor/session_settings.h"

namespace talo {

// Runs the session to its end; the summary has been printed when this succeeds.
Status run_session_mode(const SessionSettings& settings);

}  // namespace talo
