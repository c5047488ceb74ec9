// The exact drawing of a combat state into a 128 × 128 RGBA picture: a pure function of the
// state (integer rules only), so that equal states give byte-identical pictures.
#pragma once

#include <cstdint>
#include <span>

#include "base/coding.h"
#include "talo-session/protocol/message.h"

namespace talo {

// A fresh 65536-byte picture of `state`, row 0 first, 4 bytes (red, green, blue, alpha) a pixel.
Bytes render_frame(const State& state);

// The same picture drawn into `rgba`, so that a caller drawing every tick can keep one buffer.
void render_frame_into(std::span<std::uint8_t, kPictureBytes> rgba, const State& state);

}  // namespace talo
