/*
 * Answers the platform window from state kept between calls, leaving sizes and drawing to the
 * layout and decoration functions. A frame comes from the slot shared with the relay through
 * take(), which converts it once and remembers where its pixels lie, so later paints get the same
 * pointer until another frame is pending. Clicks and keys go the other way, as messages on the
 * inputs channel.
 */
#include "talo-host/window/window_data.h"

#include <string>
#include <utility>

#include "talo-host/window/decoration.h"
#include "talo-host/window/layout.h"
#include "talo-host/window/pixel_order.h"
#include "talo-session/protocol/message.h"

namespace talo {

// take() writes a whole picture into memory that the platform window provides, so both sides must
// agree on its size.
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

platform::ShownFrame WindowData::take_frame() { return take(nullptr); }

platform::ShownFrame WindowData::take_frame_into(std::uint8_t* bgra) { return take(bgra); }

// `into` null: the frame's own buffer.
platform::ShownFrame WindowData::take(std::uint8_t* into) {
  std::optional<ShownPicture> taken;
  {
    std::lock_guard lock(slot_.mu);
    // Swapping with an empty optional empties the slot, so each frame is taken once; the
    // conversion waits until the lock is released.
    taken.swap(slot_.pending);
  }
  // Nothing new: the earlier pixels are returned and `into` stays unwritten. Before the first
  // frame this gives a null pointer and sequence number 0.
  if (!taken) return {shown_, false, current_ ? current_->seq : 0};
  // The relay only passes buffers of exactly one picture.
  const std::uint8_t* from = taken->rgba.data();
  std::uint8_t* to = into != nullptr ? into : taken->rgba.data();
  rgba_to_bgra(from, to);
  // The old buffer is given back only when a new frame replaces it, because shown_ may point into
  // it until then.
  if (current_ && slot_.spares) slot_.spares->give(std::move(current_->rgba));
  current_ = std::move(taken);
  // Without `into`, this points into the buffer just moved to current_, and relies on the move
  // keeping its storage.
  shown_ = to;
  ++frames_taken_;
  if (trace_ != nullptr) {
    trace_->instant("image_prise", "fenetre", std::chrono::steady_clock::now(),
                    "\"seq\": " + std::to_string(current_->seq));
  }
  return {shown_, true, current_->seq};
}

void WindowData::frame_at_display(std::uint64_t seq, std::chrono::steady_clock::time_point at) {
  display_.add(at);
  if (trace_ != nullptr) trace_->instant("image_au_serveur", "fenetre", at, "\"seq\": " + std::to_string(seq));
}

void WindowData::clicked() {
  if (trace_ != nullptr) trace_->instant("clic", "fenetre", std::chrono::steady_clock::now());
  // Once the session has gone the click has nowhere to go; it is dropped.
  (void)inputs_.send(Click{});
}

void WindowData::key_typed(char32_t character) {
  if (keys_.handover_key && (character == U'r' || character == U'R')) (void)inputs_.send(HandoverKey{});
}

}  // namespace talo
