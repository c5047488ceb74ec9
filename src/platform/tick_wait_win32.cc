#include "platform/tick_wait.h"

#include <windows.h>
#include <timeapi.h>

namespace talo::platform {

void prepare_tick_thread() {
  // A timed wait ends on the system timer's next interrupt after it is due. Asked for once for
  // the process, whose end gives the resolution back; a refusal leaves the default.
  static const bool asked = [] { return ::timeBeginPeriod(1) == TIMERR_NOERROR; }();
  (void)asked;
}

}  // namespace talo::platform
