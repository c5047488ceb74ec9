#include "talo-host/session_mode.h"

namespace talo {

Status run_session_mode(const SessionSettings&) { return Error("session indisponible dans cette version"); }

}  // namespace talo
