#include "platform/tick_wait.h"

namespace talo::platform {

void prepare_tick_thread() {}

}  // namespace talo::platform
