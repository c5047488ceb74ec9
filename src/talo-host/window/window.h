// The session window: shows the frames that the session sends, scaled by a whole factor inside
// a fixed decoration, and turns every left click into one Click for the session.
#pragma once

#include <cstdint>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "platform/window.h"
#include "talo-session/supervisor/click.h"

namespace talo {

// Runs the window on the calling thread until the user closes it. `frames` carries one 65536-byte
// RGBA picture per message (other sizes are counted and dropped); when every sender is gone the
// window shows that the stream has ended and stays open. A click after `inputs`' receiver is gone
// is dropped. Starts the relay thread "talo-images" and joins it before returning. Once the
// window existed, the statistics line goes to standard error on every return. `options` go to
// the platform's window as they are.
Status run_window(Receiver<std::vector<std::uint8_t>> frames, Sender<WindowInput> inputs,
                  const platform::WindowOptions& options = {});

}  // namespace talo
