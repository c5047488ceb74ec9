// The image relay: the thread body that drains the session's frames channel without ever making
// the session wait, keeps only the newest valid frame in the FrameSlot and wakes the window.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/channel.h"
#include "talo-host/window/frame_slot.h"

namespace talo {

// How the relay wakes the window; each call is one posted message, false when it could not be
// posted.
class WindowNotifier {
 public:
  virtual bool post_frame_ready() = 0;
  virtual bool post_stream_ended() = 0;

 protected:
  ~WindowNotifier() = default;
};

// Runs until `stop` is set (checked at least every 50 ms; nothing is posted then) or the channel
// closes (the window is told the stream ended). A burst of frames while the window has not
// taken the last one gives a single notification.
void run_image_relay(Receiver<ShownPicture> frames, FrameSlot& slot, const std::atomic<bool>& stop,
                     WindowNotifier& window);

}  // namespace talo
