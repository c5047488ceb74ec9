// The session window's state on the window thread: the frame shown, the end of the stream and
// the paint timings. It answers the platform window (sizes, layout, decoration, the frame to
// show) and turns clicks into Click events and, when its keys say so, R into HandoverKey.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/trace_log.h"
#include "platform/window.h"
#include "talo-host/window/frame_slot.h"
#include "talo-host/window/layout.h"
#include "talo-host/window/window.h"
#include "talo-host/window/window_stats.h"

namespace talo {

class WindowData final : public platform::WindowClient {
 public:
  // Where `trace` is given, each click, each frame taken and each frame found read by the display
  // is an instant of it, on the window thread's track.
  WindowData(FrameSlot& slot, Sender<WindowInput> inputs, WindowKeys keys = {}, TraceLog* trace = nullptr)
      : slot_(slot), inputs_(std::move(inputs)), keys_(keys), trace_(trace) {}

  platform::Size initial_size(int dpi) const override;
  platform::Size minimum_size(int dpi) const override;
  platform::Size size_for_dpi(int dpi) const override { return chosen_size_.at_dpi(dpi); }
  void resized(platform::Size size, int dpi) override { chosen_size_.resized(size, dpi); }
  platform::Rect picture_rect(platform::Size client, int dpi) const override;
  void decoration(platform::Size client, int dpi, std::vector<platform::DrawOp>& out) const override;
  void placeholder(platform::Rect picture, int dpi, std::vector<platform::DrawOp>& out) const override;
  // Takes the slot's pending frame, if any, and turns it from RGBA into BGRA in place.
  platform::ShownFrame take_frame() override;
  // Takes the slot's pending frame, if any, and writes it in BGRA to `bgra`.
  platform::ShownFrame take_frame_into(std::uint8_t* bgra) override;
  void frame_at_display(std::uint64_t seq, std::chrono::steady_clock::time_point at) override;
  void clicked() override;
  void key_typed(char32_t character) override;
  void stream_ended() override { ended_ = true; }
  void painted(std::chrono::steady_clock::duration took) override { paints_.add(took); }

  bool ended() const { return ended_; }
  const PaintStats& paint_stats() const { return paints_; }
  std::uint64_t frames_taken() const { return frames_taken_; }
  const DisplayStats& display_stats() const { return display_; }

 private:
  FrameSlot& slot_;
  Sender<WindowInput> inputs_;
  const WindowKeys keys_;
  platform::ShownFrame take(std::uint8_t* into);

  TraceLog* const trace_;
  std::optional<ShownPicture> current_;  // the frame shown, as taken from the slot
  const std::uint8_t* shown_ = nullptr;  // its BGRA pixels: current_'s own, or where they were written
  std::uint64_t frames_taken_ = 0;
  PaintStats paints_;
  DisplayStats display_;
  bool ended_ = false;
  ChosenSize chosen_size_;
};

}  // namespace talo
