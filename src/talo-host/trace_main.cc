// talo-trace: runs a session exactly as talo-host does in session mode, prints the same log and
// summary, and writes the session's trace (Trace Event Format) to the file named first.
#include <span>
#include <string>
#include <vector>

#include "talo-host/command_line.h"
#include "talo-host/program.h"
#include "talo-host/session_mode.h"

namespace talo {
namespace {

constexpr const char* kTraceUsage =
    "talo-trace TRACE --paquet PAQUET --cle FICHIER [--window] [--panne preparation|activation]\n"
    "           [--releves N] [--releve-toutes MS] [--relire-cle] [--panne-releve K]";

Status run_trace(const std::vector<std::string>& args) {
  if (args.empty()) return Error(kTraceUsage);
  auto settings = parse_command_line(std::span(args).subspan(1));
  if (!settings || settings->sealing) return Error(kTraceUsage);
  SessionSettings session = std::move(settings->session);
  session.trace_file = args.front();
  return run_session_mode(session);
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) { talo::run_program(argc, argv, talo::run_trace); }
