// Session mode of talo-host: read the public key, run one session (with or without the
// window) and print its summary on standard output.
#pragma once

#include <string>

#include "base/result.h"
#include "talo-session/protocol/fault.h"

namespace talo {

struct SessionSettings {
  std::string package_dir;
  std::string key_file;
  bool window = false;
  Fault fault = Fault::None;
  // When not empty, the session's trace is written there at its end (talo-trace).
  std::string trace_file;
};

// Runs the session to its end; the summary has been printed when this succeeds.
Status run_session_mode(const SessionSettings& settings);

}  // namespace talo
