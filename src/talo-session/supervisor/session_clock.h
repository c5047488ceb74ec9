// The clock of a session's times and limits.
#pragma once

#include <chrono>

namespace talo {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

}  // namespace talo
