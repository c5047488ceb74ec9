// The process groups of the children the host has started and not yet reaped, in a fixed table
// that a signal handler may read, so that whatever ends the host by a signal ends them first.
// Used by the _posix.cc files only.
#pragma once

namespace talo::platform {

// Notes the group `group` (a child's own, numbered as the child), after its fork. False when the
// table is full: that group is then not ended by end_child_groups.
bool remember_child_group(int group);

// Takes `group` out of the table before its leader is reaped. False when end_child_groups has
// begun: the leader must then stay unreaped, so that its number still names its group and no
// other, until the process ends.
bool forget_child_group(int group);

// Kills every group in the table and its leader with SIGKILL. Async-signal-safe: for a handler
// of a signal that ends the process, which must end without reaping anything after this.
void end_child_groups();

}  // namespace talo::platform
