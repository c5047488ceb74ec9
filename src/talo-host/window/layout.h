// The geometry of the session window: where the picture goes for a client area and a DPI, the
// window's first and smallest sizes, and its size after a DPI change. Painting and invalidation
// use the same computation.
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

// The size of a window at `dpi` when `chosen` was its size at `chosen_dpi`: each side scaled by
// dpi / chosen_dpi, truncated toward zero, and never below minimum_size(dpi). Both DPIs are
// positive.
Size size_after_dpi_change(Size chosen, int chosen_dpi, int dpi);

// The size the user last gave the window, with the DPI the window had then. Every DPI change
// scales the window from it, never from the size the previous change gave: truncating at each
// step would lose a pixel now and then for good, while from here a change and its way back give
// back the size the window had.
class ChosenSize {
 public:
  // The window's design size, 720 × 740 at 96 DPI, until the user resizes it.
  ChosenSize() = default;

  Size at_dpi(int dpi) const { return size_after_dpi_change(size_, dpi_, dpi); }

  // The window has `size` at `dpi`, whoever gave it. A size other than the one a DPI change gives
  // there came from the user (or the window manager): it becomes the chosen size.
  void resized(Size size, int dpi);

 private:
  Size size_ = initial_client_size(96);
  int dpi_ = 96;
};

}  // namespace talo
