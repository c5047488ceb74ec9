// A trivial client of the X server, the benchmark's reference for the session window: it shows
// a 128 × 128 picture in a window of its own, put through shared memory at a fixed period, and
// notes when the server tells that it has read each one.
#pragma once

#include <chrono>
#include <vector>

#include "base/result.h"

namespace talo::platform::testing {

// On $DISPLAY: a new picture every `period`, each one at its absolute due time (a late wake-up
// does not move the next ones), for `length`. After each put the client waits for the server's
// completion event and notes when it arrived; those times are returned, in order.
Result<std::vector<std::chrono::steady_clock::time_point>> run_x11_reference_client(std::chrono::nanoseconds period,
                                                                                   std::chrono::nanoseconds length);

}  // namespace talo::platform::testing
