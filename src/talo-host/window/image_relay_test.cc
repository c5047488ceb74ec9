#include "talo-host/window/image_relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <variant>

#include "talo-host/window/window_data.h"
#include "talo-session/protocol/message.h"

namespace talo {
namespace {

struct CountingNotifier final : WindowNotifier {
  bool post_frame_ready() override {
    ++frame_ready;
    return accept;
  }
  bool post_stream_ended() override {
    ++stream_ended;
    return accept;
  }
  int frame_ready = 0;
  int stream_ended = 0;
  bool accept = true;
};

std::vector<std::uint8_t> buffer(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

// Sends the buffers, closes the channel and runs the relay on this thread until it sees the end.
void relay(FrameSlot& slot, WindowNotifier& window, std::vector<std::vector<std::uint8_t>> buffers) {
  auto [tx, rx] = unbounded_channel<ShownPicture>();
  for (auto& b : buffers) ASSERT_TRUE(tx.send(std::move(b)));
  tx.reset();
  std::atomic<bool> stop{false};
  run_image_relay(std::move(rx), slot, stop, window);
}

TEST(ImageRelay, BurstBeforeAPaintGivesOneNotificationAndKeepsTheNewest) {
  FrameSlot slot;
  CountingNotifier window;
  relay(slot, window, {buffer(kPictureBytes, 1), buffer(kPictureBytes, 2), buffer(kPictureBytes, 3)});
  EXPECT_EQ(slot.counters.received, 3u);
  EXPECT_EQ(slot.counters.replaced, 2u);
  EXPECT_EQ(slot.counters.rejected, 0u);
  EXPECT_EQ(window.frame_ready, 1);
  EXPECT_EQ(window.stream_ended, 1);
  ASSERT_TRUE(slot.pending.has_value());
  EXPECT_EQ(slot.pending->rgba, buffer(kPictureBytes, 3));
}

TEST(ImageRelay, WrongSizesAreCountedAndDropped) {
  FrameSlot slot;
  CountingNotifier window;
  relay(slot, window, {buffer(kPictureBytes - 1, 1), buffer(kPictureBytes + 1, 2), buffer(0, 3)});
  EXPECT_EQ(slot.counters.received, 3u);
  EXPECT_EQ(slot.counters.rejected, 3u);
  EXPECT_EQ(window.frame_ready, 0);
  EXPECT_FALSE(slot.pending.has_value());

  // A wrong size after a valid frame leaves that frame waiting.
  relay(slot, window, {buffer(kPictureBytes, 4), buffer(kPictureBytes + 1, 5)});
  EXPECT_EQ(slot.counters.rejected, 4u);
  EXPECT_EQ(slot.counters.replaced, 0u);
  EXPECT_EQ(window.frame_ready, 1);
  EXPECT_EQ(slot.pending->rgba, buffer(kPictureBytes, 4));
}

// The buffers of the frames dropped on the way, by the relay (replaced before the window took
// them) and by the window (shown, then replaced by a newer one), go back to the session's
// spares; one of a wrong size does not.
TEST(ImageRelay, DroppedFramesGiveTheirBuffersBack) {
  FrameSlot slot;
  slot.spares = std::make_shared<BufferPool>(kPictureBytes, 8);
  CountingNotifier window;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<const std::uint8_t*> storage;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    buffers.push_back(buffer(kPictureBytes, i));
    storage.push_back(buffers.back().data());
  }
  buffers.push_back(buffer(kPictureBytes + 1, 4));
  relay(slot, window, std::move(buffers));
  // Spares come back newest first.
  EXPECT_EQ(slot.spares->take().data(), storage[1]);
  EXPECT_EQ(slot.spares->take().data(), storage[0]);

  WindowData data(slot, Sender<WindowInput>());
  ASSERT_EQ(data.take_frame().bgra, storage[2]);
  slot.pending = buffer(kPictureBytes, 5);
  ASSERT_TRUE(data.take_frame().fresh);
  EXPECT_EQ(slot.spares->take().data(), storage[2]);
}

// A post that did not go through does not count as a notification on its way.
TEST(ImageRelay, FailedPostIsTriedAgainWithTheNextFrame) {
  FrameSlot slot;
  CountingNotifier window;
  window.accept = false;
  relay(slot, window, {buffer(kPictureBytes, 1), buffer(kPictureBytes, 2), buffer(kPictureBytes, 3)});
  EXPECT_EQ(window.frame_ready, 3);
  EXPECT_EQ(slot.counters.replaced, 2u);
}

// The window learns of the end through its posted message and then says that no image came.
TEST(ImageRelay, StreamEndingBeforeAnyFrameShowsNoImageReceived) {
  FrameSlot slot;
  WindowData data(slot, Sender<WindowInput>());
  struct Forwarder final : WindowNotifier {
    explicit Forwarder(WindowData& d) : data(d) {}
    bool post_frame_ready() override { return false; }
    bool post_stream_ended() override {
      data.stream_ended();
      return true;
    }
    WindowData& data;
  } window(data);
  relay(slot, window, {});

  EXPECT_EQ(data.take_frame().bgra, nullptr);
  std::vector<platform::DrawOp> ops;
  data.placeholder({104, 126, 616, 638}, 96, ops);
  EXPECT_EQ(std::get<platform::TextItem>(ops.back()).text, "Aucune image reçue");
}

// With the session still sending, the stop flag ends the relay: nothing is posted and the
// channel is released, so the session sees the window gone.
TEST(ImageRelay, StopFlagEndsItWithoutPostingAndReleasesTheChannel) {
  FrameSlot slot;
  CountingNotifier window;
  auto [tx, rx] = unbounded_channel<ShownPicture>();
  std::atomic<bool> stop{false};
  std::thread thread(run_image_relay, std::move(rx), std::ref(slot), std::cref(stop), std::ref(window));
  stop = true;
  thread.join();
  EXPECT_EQ(window.frame_ready, 0);
  EXPECT_EQ(window.stream_ended, 0);
  EXPECT_EQ(tx.send(buffer(kPictureBytes, 1)).error(), SendFailure::Closed);
}

}  // namespace
}  // namespace talo
