// screen_reference SECONDS: the reference beside the session window. A trivial client of
// $DISPLAY puts a 128 × 128 picture through shared memory every 16 ms, at absolute due times, for
// SECONDS, and notes each completion event's arrival. Prints the largest time between two
// completions in a row, in milliseconds, and how many there were: "12.345 624".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/testing/x11_reference_client.h"

int main(int argc, char** argv) {
  const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: screen_reference SECONDS\n");
    return 2;
  }
  using namespace std::chrono;
  auto completions = talo::platform::testing::run_x11_reference_client(
      milliseconds(16), duration_cast<nanoseconds>(duration<double>(seconds)));
  if (!completions) {
    std::fprintf(stderr, "screen_reference: %s\n", completions.error().report().c_str());
    return 1;
  }
  steady_clock::duration largest{};
  for (std::size_t i = 1; i < completions->size(); ++i) {
    largest = std::max(largest, (*completions)[i] - (*completions)[i - 1]);
  }
  std::printf("%.3f %zu\n", duration<double, std::milli>(largest).count(), completions->size());
  return 0;
}
