// How the thread that keeps the supervisor's tick waits for it.
#pragma once

namespace talo::platform {

// Makes the calling thread's timed waits end when they are due rather than within the system's
// default grouping of wake-ups (POSIX: a timer slack of 1 ns instead of 50 µs; Windows: the
// system timer at 1 ms for the rest of the process's life instead of its default 15.625 ms, on
// whose interrupts a timed wait would otherwise end, up to a whole tick late). For the one
// thread that keeps the tick.
void prepare_tick_thread();

}  // namespace talo::platform
