#include "platform/owned_handle.h"

#include <unistd.h>

namespace talo::platform {

void OwnedHandle::close() {
  // A close interrupted by a signal has still released the descriptor on Linux: no retry.
  if (is_open()) ::close(release());
}

}  // namespace talo::platform
