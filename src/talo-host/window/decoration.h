// What the session window draws besides the frame, as drawing data in drawing order: the
// background bands, the emblem, the title, the picture's ring and mat, the corner marks, the
// footer, and the picture area's text while there is no frame. The texts follow the window's
// state: before and after the end of the frame stream, and whether the key R asks for a handover.
#pragma once

#include <string_view>
#include <vector>

#include "platform/window.h"

namespace talo {

using platform::DrawOp;
using platform::Rect;
using platform::Size;

// What the decoration's texts follow.
struct DecorationState {
  bool ended = false;         // the frame stream has ended
  bool handover_key = false;  // R asks the session for a handover
};

std::string_view footer_text(DecorationState state);
std::string_view placeholder_text(bool ended);

// Appends the decoration of a client area of `client` at `dpi`.
void append_decoration(Size client, int dpi, DecorationState state, std::vector<DrawOp>& out);

// Appends the picture area's look while there is no frame: the mat and the state's text.
void append_placeholder(Rect picture, int dpi, bool ended, std::vector<DrawOp>& out);

}  // namespace talo
