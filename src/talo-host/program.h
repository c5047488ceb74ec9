// How both host programs, talo-host and talo-trace, start and end: their standard streams
// reserved and SIGPIPE ignored before anything else, then `run` on their arguments; a fatal
// error goes to standard error as its report ("Error: …" and its causes) with exit status 1.
// The process ends there, whatever threads still run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/runtime.h"

namespace talo {

[[noreturn]] inline void run_program(int argc, char** argv, Status (*run)(const std::vector<std::string>& args)) {
  platform::reserve_standard_streams();
  platform::ignore_sigpipe();
  platform::end_engines_with_host();
  const Status status = run(platform::program_arguments(argc, argv));
  if (!status) std::fputs(status.error().report().c_str(), stderr);
  // Threads that are never joined may still run: the process ends without tearing down what
  // they use.
  platform::end_process(status ? 0 : 1);
}

}  // namespace talo
