// The child of the Windows process tests. Its first argument says what to do:
//   echo        copy standard input to standard output until the end of the input
//   args A…     write each following argument, each followed by "|"
//   exit N      end with exit code N
//   fail        fail fast
//   signal H    signal the event of handle value H (decimal), if this process holds it
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/pipe.h"
#include "platform/runtime.h"

namespace {

using talo::platform::PipeEnd;

void put(PipeEnd& out, const std::string& text) {
  (void)talo::write_all(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = talo::platform::program_arguments(argc, argv);
  if (args.empty()) return 2;
  PipeEnd in = PipeEnd::standard_input();
  PipeEnd out = PipeEnd::standard_output();
  const std::string& mode = args[0];
  if (mode == "echo") {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = in.read(buf);
      if (!n || *n == 0) return n ? 0 : 1;
      if (!talo::write_all(out, std::span(buf, *n))) return 1;
    }
  }
  if (mode == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) put(out, args[i] + "|");
    return 0;
  }
  if (mode == "exit" && args.size() == 2) return std::atoi(args[1].c_str());
  if (mode == "fail") talo::platform::fail_fast();
  if (mode == "signal" && args.size() == 2) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(args[1].c_str(), nullptr, 10));
    put(out, ::SetEvent(reinterpret_cast<HANDLE>(value)) ? "signalled" : "not held");
    return 0;
  }
  return 2;
}
