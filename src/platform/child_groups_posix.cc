#include "platform/child_groups_posix.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace talo::platform {

namespace {

// A session has two engines and a few retiring ones at most; tests start a few more at once.
constexpr int kSlots = 64;
// A slot taken for a child whose group is not there yet: passed over, as a free one is.
constexpr int kReserved = -1;

// Zero is a free slot. Constant-initialised and trivially destroyed: valid from the first
// instruction to the last, whatever the process tears down at its exit.
std::atomic<int> groups[kSlots];
std::atomic<bool> ending{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read by a signal handler");

}  // namespace

ChildGroupPlace reserve_child_group() {
  for (auto& slot : groups) {
    int free = 0;
    if (slot.compare_exchange_strong(free, kReserved)) return {&slot, &ending};
  }
  return {nullptr, &ending};
}

void remember_child_group(ChildGroupPlace place, int group) {
  if (place.group) place.group->store(group > 0 ? group : 0);
}

bool forget_child_group(int group) {
  for (auto& slot : groups) {
    int expected = group;
    if (slot.compare_exchange_strong(expected, 0)) break;
  }
  // Both sides are sequentially consistent: either end_child_groups reads the slot after it
  // was cleared, or this reads `ending` after it was set, and the leader is not reaped.
  return !ending.load();
}

void end_child_groups() {
  const int saved = errno;
  ending.store(true);
  for (auto& slot : groups) {
    const int group = slot.load();
    if (group <= 0) continue;
    ::kill(-group, SIGKILL);
    // The leader too, should it have left its group since.
    ::kill(group, SIGKILL);
  }
  errno = saved;
}

}  // namespace talo::platform
