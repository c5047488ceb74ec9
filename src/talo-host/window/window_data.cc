#include "talo-host/window/window_data.h"

#include <cstring>
#include <utility>

#include "talo-host/window/decoration.h"
#include "talo-host/window/layout.h"
#include "talo-session/protocol/message.h"

namespace talo {

static_assert(platform::kWindowFrameSide == kPictureSide);

platform::Size WindowData::initial_size(int dpi) const { return initial_client_size(dpi); }

platform::Size WindowData::minimum_size(int dpi) const { return talo::minimum_size(dpi); }

platform::Rect WindowData::picture_rect(platform::Size client, int dpi) const {
  return picture_layout(client, dpi).picture;
}

void WindowData::decoration(platform::Size client, int dpi, std::vector<platform::DrawOp>& out) const {
  append_decoration(client, dpi, {.ended = ended_, .handover_key = keys_.handover_key}, out);
}

void WindowData::placeholder(platform::Rect picture, int dpi, std::vector<platform::DrawOp>& out) const {
  append_placeholder(picture, dpi, ended_, out);
}

platform::ShownFrame WindowData::take_frame() {
  std::optional<std::vector<std::uint8_t>> taken;
  {
    std::lock_guard lock(slot_.mu);
    taken.swap(slot_.pending);
  }
  if (!taken) return {current_ ? current_->data() : nullptr, false};
  // The relay only passes buffers of exactly one picture.
  std::vector<std::uint8_t>& pixels = *taken;
  // Red and blue change places, a whole pixel at a time over the picture's fixed size: a loop
  // the compiler turns into vector instructions (over a length it does not know, or swapping
  // bytes two by two, it stays one pixel or one byte at a time).
  for (std::size_t i = 0; i < kPictureBytes; i += 4) {
    std::uint32_t p;
    std::memcpy(&p, &pixels[i], 4);
    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    std::memcpy(&pixels[i], &p, 4);
  }
  current_ = std::move(taken);
  return {current_->data(), true};
}

void WindowData::clicked() {
  // Once the session has gone the click has nowhere to go; it is dropped.
  (void)inputs_.send(Click{});
}

void WindowData::key_typed(char32_t character) {
  if (keys_.handover_key && (character == U'r' || character == U'R')) (void)inputs_.send(HandoverKey{});
}

}  // namespace talo
