/*
 * Computes the picture's place and the window's sizes in whole pixels, truncating at each
 * division. ChosenSize keeps one size with its DPI and derives the others from that pair.
 */
#include "talo-host/window/layout.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "talo-session/protocol/message.h"

namespace talo {

PictureLayout picture_layout(Size client, int dpi) {
  const int m = margin(dpi);
  const int header = header_height(dpi);
  const int available = client.height - footer_height(dpi) - header;
  // For 720 × 740 at 96 DPI, available is 620, and min(584, 684) / 128 gives scale 4. The
  // picture's side is then 512, its left 104 and its top 72 + 54 = 126.
  const int n = std::min(available - 2 * m, client.width - 2 * m) / static_cast<int>(kPictureSide);
  const int scale = n >= 2 ? n : 1;
  const int side = static_cast<int>(kPictureSide) * scale;
  const int left = (client.width - side) / 2;
  const int top = header + (available - side) / 2;
  return {scale, {left, top, left + side, top + side}};
}

Size initial_client_size(int dpi) { return {at_dpi(720, dpi), at_dpi(740, dpi)}; }

Size minimum_size(int dpi) {
  const int d = std::max(dpi, 96);
  return {at_dpi(400, d), at_dpi(440, d)};
}

Size size_after_dpi_change(Size chosen, int chosen_dpi, int dpi) {
  // In 64 bits: a side of tens of thousands of pixels times a DPI of thousands passes 2^31.
  const auto scaled = [&](int side) {
    const std::int64_t v = static_cast<std::int64_t>(side) * dpi / chosen_dpi;
    return static_cast<int>(std::min<std::int64_t>(v, std::numeric_limits<int>::max()));
  };
  const Size least = minimum_size(dpi);
  return {std::max(scaled(chosen.width), least.width), std::max(scaled(chosen.height), least.height)};
}

void ChosenSize::resized(Size size, int dpi) {
  // With 720 × 740 chosen at 96 DPI, a report of 750 × 770 at 100 DPI matches the derived size and
  // changes nothing; 751 × 770 would replace the choice.
  if (size != at_dpi(dpi)) {
    size_ = size;
    dpi_ = dpi;
  }
}

}  // namespace talo
