// The engine program's logic: its command line, its greeting and its command loop, written
// against byte streams so that it runs on standard input and output as well as in tests.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "talo-session/protocol/fault.h"

namespace talo {

// How a run ended when it did not fail.
enum class EngineEnd {
  Exit,   // Abort, Retire or the end of the input: the process ends with status 0
  Fault,  // the fault fired: the process must end abnormally at once, writing nothing more
};

// The fault set by the arguments after the program name: none, or "--panne" and its value.
Result<Fault> parse_engine_arguments(std::span<const std::string> args);

// Greets as build `build` on `output`, then answers each message read from `input` (through
// the 8192-byte input buffer) until the run ends. Every error ends the run.
Result<EngineEnd> run_engine(Reader& input, Writer& output, std::string_view build, Fault fault);

}  // namespace talo
