// talo-engine: started by talo-host with its standard input and output on pipes.
#include <cstdio>

#include "platform/pipe.h"
#include "platform/runtime.h"
#include "talo-engine/engine.h"

#ifndef TALO_BUILD_LETTER
#error "TALO_BUILD_LETTER must name the build (\"A\" or \"B\")"
#endif

namespace {

int report(const talo::Error& error) {
  const std::string text = error.report();
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  talo::platform::reserve_standard_streams();
  talo::platform::ignore_sigpipe();
  const auto args = talo::platform::program_arguments(argc, argv);
  auto fault = talo::parse_engine_arguments(args);
  if (!fault) return report(fault.error());

  auto input = talo::platform::PipeEnd::standard_input();
  auto output = talo::platform::PipeEnd::standard_output();
  // The engine draws every tick's picture: a link of the frame chain, as far as it is granted,
  // for as long as it follows the host; its end is none of the chain's.
  talo::platform::join_frame_chain();
  auto end = talo::run_engine(input, output, TALO_BUILD_LETTER, *fault);
  talo::platform::leave_frame_chain();
  if (!end) return report(end.error());
  if (*end == talo::EngineEnd::Fault) talo::platform::fail_fast();
  return 0;
}
