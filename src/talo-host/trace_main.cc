// talo-trace: runs a session exactly as talo-host does in session mode, prints the same log and
// summary, and writes the session's trace (Trace Event Format) to the file named first, whatever
// ends the session: its end, its failure, or a signal that ends the program.
#include <span>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "talo-host/command_line.h"
#include "talo-host/program.h"
#include "talo-host/session_mode.h"
#include "talo-host/trace_file.h"

namespace talo {
namespace {

constexpr const char* kTraceUsage =
    "talo-trace TRACE --paquet PAQUET --cle FICHIER [--window] [--panne preparation|activation]\n"
    "           [--releves N] [--releve-toutes MS] [--relire-cle] [--panne-releve K]";

Status run_trace(const std::vector<std::string>& args) {
  if (args.empty()) return Error(kTraceUsage);
  auto settings = parse_command_line(std::span(args).subspan(1));
  // The parser's errors are talo-host's, but for its usage, which names talo-host.
  if (!settings) return settings.error().message() == kUsage ? Error(kTraceUsage) : std::move(settings).error();
  if (settings->sealing) return Error(kTraceUsage);
  // Nothing is run before the trace's place is known to take it.
  auto trace = TraceFile::open(args.front());
  if (!trace) return std::move(trace).error();
  // A signal that ends the program writes the trace first: what the session did up to there.
  if (auto armed = platform::run_before_ending_signal([trace = *trace](int sig) {
        (void)trace->write("\"fin\": \"signal\", \"signal\": " + std::to_string(sig));
      });
      !armed) {
    return armed;
  }
  return run_session_mode(settings->session, trace->get());
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) { talo::run_program(argc, argv, talo::run_trace); }
