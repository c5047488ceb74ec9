/*
 * Closes a Windows handle once, emptying the object before CloseHandle runs.
 */
#include "platform/owned_handle.h"

#include <windows.h>

namespace talo::platform {

void OwnedHandle::close() {
  if (is_open()) ::CloseHandle(release());
}

}  // namespace talo::platform
