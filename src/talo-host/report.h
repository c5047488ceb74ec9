// The run summary: the session's event log, then the thirteen lines of its fifteen keys, and
// with repeated handovers one more: the count of handovers.
#pragma once

#include <string>

#include "base/io.h"
#include "base/result.h"
#include "talo-session/supervisor/session_report.h"

namespace talo {

std::string report_text(const SessionReport& report);

// Writes the summary; a failed write is "impossible d'écrire le rapport" with the system error.
Status print_report(const SessionReport& report, Writer& out);

}  // namespace talo
