/*
 * Moves frames from the channel into the one-place slot, and lets what store found there decide
 * whether the window needs a message. The slot is shared with the window and touched only under
 * its lock; posting and giving buffers back happen outside it.
 */
#include "talo-host/window/image_relay.h"

#include <chrono>
#include <utility>

#include "talo-session/protocol/message.h"

namespace talo {

namespace {

constexpr auto kWait = std::chrono::milliseconds(50);

enum class Stored { Rejected, First, Replacing };

Stored store(FrameSlot& slot, ShownPicture buffer) {
  std::optional<ShownPicture> dropped;  // given back after the lock
  Stored stored;
  {
    std::lock_guard lock(slot.mu);
    ++slot.counters.received;
    if (buffer.rgba.size() != kPictureBytes) {
      ++slot.counters.rejected;
      dropped = std::move(buffer);
      stored = Stored::Rejected;
    } else {
      const bool had_one = slot.pending.has_value();
      if (had_one) {
        ++slot.counters.replaced;
        // Moving out leaves pending engaged with a moved-from picture, which the assignment below
        // overwrites; had_one was read before that.
        dropped = std::move(slot.pending);
      }
      slot.pending = std::move(buffer);
      stored = had_one ? Stored::Replacing : Stored::First;
    }
  }
  if (dropped && slot.spares) slot.spares->give(std::move(dropped->rgba));
  return stored;
}

}  // namespace

void run_image_relay(Receiver<ShownPicture> frames, FrameSlot& slot, const std::atomic<bool>& stop,
                     WindowNotifier& window) {
  bool notified = false;  // whether the last post of a new frame went through
  while (!stop.load()) {
    // The timeout bounds how long a set stop flag goes unnoticed while no frames arrive.
    auto buffer = frames.recv_timeout(kWait);
    if (!buffer) {
      if (buffer.error() == RecvFailure::Timeout) continue;
      window.post_stream_ended();
      return;
    }
    switch (store(slot, std::move(*buffer))) {
      case Stored::Rejected:
        break;
      case Stored::First:
        // An empty slot means no earlier frame is waiting, so a new message is needed whatever
        // notified says.
        notified = window.post_frame_ready();
        break;
      case Stored::Replacing:
        // A notification already on its way makes the window take the newest buffer.
        if (!notified) notified = window.post_frame_ready();
        break;
    }
  }
}

}  // namespace talo
