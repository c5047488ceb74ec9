// The entry point of a libFuzzer program: the one target linked into it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const talo::fuzz::TargetFunction run = [] {
    const auto targets = talo::fuzz::registered_targets();
    if (targets.size() != 1) {
      std::fprintf(stderr, "a fuzzing program holds exactly one target, not %zu\n", targets.size());
      std::abort();
    }
    return targets.front().run;
  }();
  run(std::span<const std::uint8_t>(data, size));
  return 0;
}
