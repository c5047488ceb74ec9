// session_bench's launch mode: B's preparation beside a running engine A, taken apart step by
// step, with the host's fork start of before as the anchor (see launch_breakdown.cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talo::bench {

// `runs` launches of each kind in turn; prints "name value" lines (microseconds). Returns the
// exit status of the mode: 0, or 1 after a failed launch (reported on standard error).
int run_launch(const std::string& package, const std::vector<std::uint8_t>& key, int runs);

}  // namespace talo::bench
