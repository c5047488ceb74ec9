/*
 * Turns a client size, a DPI and the window's state into a list of drawing operations; nothing is
 * painted here. Later operations cover earlier ones, so the order of the appends is part of the
 * result: bands first, then emblem and title, the picture's frame, and the footer. The picture's
 * place comes from picture_layout, while append_placeholder takes the rectangle from its caller
 * and adds its own mat and text.
 */
#include "talo-host/window/decoration.h"

#include <algorithm>

#include "talo-host/window/layout.h"

namespace talo {

namespace {

using platform::Color;
using platform::Point;
using platform::PolygonFill;
using platform::RectFill;
using platform::TextItem;

constexpr Color kEmblemGreen{92, 190, 160};
constexpr Color kEmblemGrey{52, 82, 80};  // also the ring around the picture
constexpr Color kGold{240, 178, 84};      // the lower diamond and the corner marks
constexpr Color kTitle{244, 234, 214};
constexpr Color kMat{8, 14, 18};
constexpr Color kSoftText{150, 174, 168};
constexpr std::string_view kTitleFace = "Georgia";
constexpr std::string_view kTextFace = "Segoe UI";

constexpr int kBands = 64;

// From (24, 44, 46) at the top to (11, 20, 26) at the bottom.
void append_bands(Size client, std::vector<DrawOp>& out) {
  for (int i = 0; i < kBands; ++i) {
    // Dividing by 63, the last index, makes band 63 land exactly on the bottom colour. Band 32
    // gives 24 - 416/63 = 18 for red.
    const Color c{static_cast<std::uint8_t>(24 - 13 * i / 63), static_cast<std::uint8_t>(44 - 24 * i / 63),
                  static_cast<std::uint8_t>(46 - 20 * i / 63)};
    // A band's bottom is the same expression as the next band's top, so rounding leaves neither
    // gap nor overlap: at height 740 the first bands span 0 to 11 and 11 to 23, and the last ends
    // at 740.
    out.push_back(RectFill{{0, i * client.height / kBands, client.width, (i + 1) * client.height / kBands}, c});
  }
}

// A diamond of half-width a and half-height b around (x, y).
PolygonFill diamond(int x, int y, int a, int b, Color c) {
  return {{Point{x, y - b}, Point{x + a, y}, Point{x, y + b}, Point{x - a, y}}, c};
}

// Four diamonds left of the title; the emblem and the title are centred together.
void append_emblem_and_title(Size client, int dpi, std::vector<DrawOp>& out) {
  const int u = at_dpi(12, dpi);
  const int u6 = at_dpi(6, dpi);
  const int a = u - 1;
  const int b = (u - 1) / 2;
  const int cy = at_dpi(36, dpi);
  const int gap = at_dpi(14, dpi);
  const int title_width = at_dpi(104, dpi);
  // At 96 DPI and width 720 the group is 48 + 14 + 104 = 166 wide, so x0 is 277, the emblem's
  // centre x is 301 and the title starts at 339.
  const int x0 = (client.width - (4 * u + gap + title_width)) / 2;
  const int x = x0 + 2 * u;

  out.push_back(diamond(x, cy - u + u6, a, b, kEmblemGreen));
  // The side diamonds' inner tips stop one pixel short of x on either side, at 300 and 302 when x
  // is 301, so they never touch.
  out.push_back(PolygonFill{{Point{x - u, cy - b}, Point{x - 1, cy}, Point{x - u, cy + b}, Point{x - u - a, cy}}, kEmblemGrey});
  out.push_back(PolygonFill{{Point{x + u, cy - b}, Point{x + u + a, cy}, Point{x + u, cy + b}, Point{x + 1, cy}}, kEmblemGrey});
  out.push_back(diamond(x, cy + u - u6, a, b, kGold));

  const int title_left = x0 + 4 * u + gap;
  out.push_back(TextItem{"TALO", {title_left, 0, title_left + title_width, header_height(dpi)}, at_dpi(32, dpi),
                         kTitleFace, kTitle, at_dpi(5, dpi)});
}

// A thin ring around a dark mat, and eight bars marking the corners a little further out.
void append_picture_frame(Rect picture, int dpi, std::vector<DrawOp>& out) {
  const int mat = at_dpi(6, dpi);
  // The ring is a full rectangle that the mat then covers except for its edge, so it must come
  // first. Below 96 DPI at_dpi(1, dpi) truncates to 0, and the max keeps the ring visible.
  out.push_back(RectFill{picture.grown(mat + std::max(1, at_dpi(1, dpi))), kEmblemGrey});
  out.push_back(RectFill{picture.grown(mat), kMat});

  const int len = at_dpi(26, dpi);
  const int thick = at_dpi(3, dpi);
  // At 96 DPI the bars reach from 9 to 6 pixels outside the picture, so they cover the ring at the
  // corners and stop where the mat begins.
  const Rect c = picture.grown(at_dpi(9, dpi));
  const Rect bars[] = {
      {c.left, c.top, c.left + len, c.top + thick},           {c.left, c.top, c.left + thick, c.top + len},
      {c.right - len, c.top, c.right, c.top + thick},         {c.right - thick, c.top, c.right, c.top + len},
      {c.left, c.bottom - thick, c.left + len, c.bottom},     {c.left, c.bottom - len, c.left + thick, c.bottom},
      {c.right - len, c.bottom - thick, c.right, c.bottom},   {c.right - thick, c.bottom - len, c.right, c.bottom},
  };
  for (const Rect& r : bars) out.push_back(RectFill{r, kGold});
}

}  // namespace

std::string_view footer_text(DecorationState state) {
  // The end of the stream takes precedence: once it is set, handover_key no longer matters.
  if (state.ended) return "Flux d'images terminé · vous pouvez fermer la fenêtre";
  return state.handover_key ? "Cliquez pour une action · R pour une relève" : "Cliquez pour envoyer une action";
}

std::string_view placeholder_text(bool ended) {
  return ended ? "Aucune image reçue" : "En attente de la première image";
}

void append_decoration(Size client, int dpi, DecorationState state, std::vector<DrawOp>& out) {
  append_bands(client, out);
  append_emblem_and_title(client, dpi, out);
  append_picture_frame(picture_layout(client, dpi).picture, dpi, out);
  const int m = margin(dpi);
  out.push_back(TextItem{footer_text(state), {m, client.height - footer_height(dpi), client.width - m, client.height},
                         at_dpi(14, dpi), kTextFace, kSoftText, 0});
}

void append_placeholder(Rect picture, int dpi, bool ended, std::vector<DrawOp>& out) {
  out.push_back(RectFill{picture, kMat});
  out.push_back(TextItem{placeholder_text(ended), picture, at_dpi(15, dpi), kTextFace, kSoftText, 0});
}

}  // namespace talo
