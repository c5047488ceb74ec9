// Who may run in the real-time class. Used by the _posix.cc files only.
#pragma once

namespace talo::platform {

// The real-time priority, at most `wanted`, that the user who runs the process is granted:
// within a RLIMIT_RTPRIO above 0, or `wanted` itself for root (real user id 0); 0, no real
// time, otherwise. A capability the process holds (CAP_SYS_NICE, given to its file, say) grants
// nothing: real time is the user's right, and an engine is code the user chose.
int granted_real_time_priority(int wanted);

}  // namespace talo::platform
