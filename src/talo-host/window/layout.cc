#include "talo-host/window/layout.h"

#include <algorithm>

#include "talo-session/protocol/message.h"

namespace talo {

PictureLayout picture_layout(Size client, int dpi) {
  const int m = margin(dpi);
  const int header = header_height(dpi);
  const int available = client.height - footer_height(dpi) - header;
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

}  // namespace talo
