// The process groups of the children the host has started and not yet reaped, in a fixed table
// that a signal handler may read, so that whatever ends the host by a signal ends them first.
// Used by the _posix.cc files only.
#pragma once

#include <atomic>

namespace talo::platform {

// A place of the table taken for a child about to be started, for its group (a child's own,
// numbered as the child). The child fills it itself between its vfork and its exec, so that its
// group is in the table before the program it runs can start anything in it; the parent fills
// it again once vfork returns, for a vfork that copies the parent's memory instead of sharing it
// (ThreadSanitizer's). The child, once it has filled it, reads `ending`: set, end_child_groups
// may have read the place before it was filled, and the child must not go on to its exec.
struct ChildGroupPlace {
  std::atomic<int>* group = nullptr;  // null when the table is full: no child is then started
  const std::atomic<bool>* ending = nullptr;
};

// Takes a free place of the table, before the fork.
ChildGroupPlace reserve_child_group();

// Fills `place` with `group`, the child's number, after the fork; frees it for a fork that
// failed (a group of 0 or less).
void remember_child_group(ChildGroupPlace place, int group);

// Takes `group` out of the table before its leader is reaped. False when end_child_groups has
// begun: the leader must then stay unreaped, so that its number still names its group and no
// other, until the process ends.
bool forget_child_group(int group);

// Kills every group in the table and its leader with SIGKILL. Async-signal-safe: for a handler
// of a signal that ends the process, which must end without reaping anything after this.
void end_child_groups();

}  // namespace talo::platform
