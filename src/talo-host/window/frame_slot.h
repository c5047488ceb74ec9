// The one-place mailbox between the image relay and the window: the newest frame not yet taken
// by the window, and the relay's counters, behind one lock held only to exchange them; and where
// both give back the buffers of the frames they drop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/buffer_pool.h"
#include "talo-session/supervisor/shown_picture.h"

namespace talo {

struct FrameCounters {
  std::uint64_t received = 0;  // every buffer taken from the frames channel
  std::uint64_t replaced = 0;  // valid buffers that displaced one the window had not taken
  std::uint64_t rejected = 0;  // buffers of the wrong size, dropped
};

struct FrameSlot {
  std::mutex mu;
  std::optional<ShownPicture> pending;  // at most one
  FrameCounters counters;
  // The session's spare picture buffers, or null: a dropped frame's buffer is then freed.
  std::shared_ptr<BufferPool> spares;
};

}  // namespace talo
