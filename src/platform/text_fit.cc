/*
 * Keeps leading characters while their advances and the ellipsis fit the room.
 */
#include "platform/text_fit.h"

#include <numeric>

namespace talo::platform {

FittedLine fit_line(std::span<const int> advances, int ellipsis_width, int available) {
  const int total = std::accumulate(advances.begin(), advances.end(), 0);
  if (total <= available) return {advances.size(), false, total};
  // Counts the ellipsis first; its width is returned even where the room is narrower.
  FittedLine line{0, true, ellipsis_width};
  while (line.count < advances.size() && line.width + advances[line.count] <= available) {
    line.width += advances[line.count++];
  }
  return line;
}

}  // namespace talo::platform
