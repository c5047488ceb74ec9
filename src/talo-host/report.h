// The run summary: the session's event log, then the thirteen lines of its fifteen keys, and
// with repeated handovers one more: the count of handovers.
#pragma once

#include <string>

#include "base/io.h"
#include "base/result.h"
#include "talo-session/supervisor/session_report.h"

namespace talo {

// One line of the event log, as the summary writes it: "   178 ms  PREPARING_B\n".
std::string log_line_text(const LogEntry& entry);

// The whole summary but for its first `printed` log lines (written already, as they happened).
std::string report_text(const SessionReport& report, std::size_t printed = 0);

// Writes the summary; a failed write is "impossible d'écrire le rapport" with the system error.
Status print_report(const SessionReport& report, Writer& out, std::size_t printed = 0);

}  // namespace talo
