// Fitting one line of text into a width, as the session window shows it where the window
// system does not do it: whole characters, and when the line is too wide, as many of them as
// fit before "...".
#pragma once

#include <cstddef>
#include <span>

namespace talo::platform {

struct FittedLine {
  std::size_t count = 0;  // characters kept from the start
  bool ellipsis = false;  // "..." follows them
  int width = 0;          // of what is drawn, "..." included
};

// `advances` holds each character's advance, spacing included; `ellipsis_width` that of "...".
FittedLine fit_line(std::span<const int> advances, int ellipsis_width, int available);

}  // namespace talo::platform
