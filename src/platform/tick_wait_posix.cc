#include "platform/tick_wait.h"

#include <sys/prctl.h>

namespace talo::platform {

// The slack is the thread's own; the threads it starts inherit it.
void prepare_tick_thread() { (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace talo::platform
