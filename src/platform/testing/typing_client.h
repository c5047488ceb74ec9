// For the platform windows' tests: a client of the window that draws nothing and passes on each
// character typed, at a fixed size no smaller than the session window's minimum.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "platform/window.h"

namespace talo::platform::testing {

class TypingClient final : public WindowClient {
 public:
  TypingClient(Sender<char32_t> typed, Size size) : typed_(std::move(typed)), size_(size) {}
  Size initial_size(int) const override { return size_; }
  Size minimum_size(int) const override { return {400, 440}; }
  Size size_for_dpi(int) const override { return size_; }
  void resized(Size, int) override {}
  Rect picture_rect(Size, int) const override { return {0, 0, 128, 128}; }
  void decoration(Size, int, std::vector<DrawOp>&) const override {}
  void placeholder(Rect, int, std::vector<DrawOp>&) const override {}
  ShownFrame take_frame() override { return {}; }
  ShownFrame take_frame_into(std::uint8_t*) override { return {}; }
  void frame_at_display(std::uint64_t, std::chrono::steady_clock::time_point) override {}
  void clicked() override {}
  void key_typed(char32_t character) override { (void)typed_.send(character); }
  void stream_ended() override {}
  void painted(std::chrono::steady_clock::duration) override {}

 private:
  Sender<char32_t> typed_;
  Size size_;
};

}  // namespace talo::platform::testing
