// How both host programs, talo-host and talo-trace, start and end: their standard streams
// reserved and SIGPIPE ignored before anything else, then `run` on their arguments; a fatal
// error goes to standard error as its report ("Error: …" and its causes) with exit status 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/runtime.h"

namespace talo {

inline int run_program(int argc, char** argv, Status (*run)(const std::vector<std::string>& args)) {
  platform::reserve_standard_streams();
  platform::ignore_sigpipe();
  platform::end_engines_with_host();
  const Status status = run(platform::program_arguments(argc, argv));
  if (status) return 0;
  std::fputs(status.error().report().c_str(), stderr);
  return 1;
}

}  // namespace talo
