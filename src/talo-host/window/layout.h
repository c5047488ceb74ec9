// The geometry of the session window: where the picture goes for a client area and a DPI, and
// the window's first and smallest sizes. Painting and invalidation use the same computation.
#pragma once

#include "platform/window.h"

namespace talo {

using platform::Rect;
using platform::Size;

// Every length of the window is given at 96 DPI and scales as v·dpi/96, truncated toward zero.
constexpr int at_dpi(int v, int dpi) { return v * dpi / 96; }

constexpr int margin(int dpi) { return at_dpi(18, dpi); }
constexpr int header_height(int dpi) { return at_dpi(72, dpi); }
constexpr int footer_height(int dpi) { return at_dpi(48, dpi); }

struct PictureLayout {
  int scale = 1;  // the whole factor the 128 × 128 frame is drawn at, never below 1
  Rect picture;
};

// The largest whole scale at which the frame fits between header and footer inside the margins,
// centred in that space; scale 1 when even 2 does not fit.
PictureLayout picture_layout(Size client, int dpi);

// 720 × 740 at 96 DPI.
Size initial_client_size(int dpi);

// 400 × 440 at 96 DPI, and never smaller at a lower DPI.
Size minimum_size(int dpi);

}  // namespace talo
