// The session window on the platform's window system: one top-level window that draws what its
// client describes (filled rectangles, polygons, lines of text, a 128 × 128 picture scaled by a
// whole factor), reports left clicks and the characters typed, and can be woken from other
// threads by posts. What to draw and where is the client's; this header holds only the drawing
// vocabulary and the window calls.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace talo::platform {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are excluded.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  Rect grown(int d) const { return {left - d, top - d, right + d, bottom + d}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct RectFill {
  Rect rect;
  Color color;
};

// A convex quadrilateral, filled and outlined in one colour.
struct PolygonFill {
  std::array<Point, 4> points;
  Color color;
};

// One line of text centred in `rect` (both ways), clipped to it, its end replaced by "..." when
// it is too wide. `height` is the character height in pixels; `spacing` is added after each
// character. The face is a family name; the window system substitutes a font when it has none.
struct TextItem {
  std::string_view text;
  Rect rect;
  int height = 0;
  std::string_view face;
  Color color;
  int spacing = 0;
};

using DrawOp = std::variant<RectFill, PolygonFill, TextItem>;

inline constexpr int kWindowFrameSide = 128;

inline constexpr std::size_t kWindowFrameBytes = std::size_t{kWindowFrameSide} * kWindowFrameSide * 4;

// The frame to show: kWindowFrameSide² pixels of 4 bytes (blue, green, red, unused), row 0 first.
struct ShownFrame {
  const std::uint8_t* bgra = nullptr;  // null: no frame yet
  bool fresh = false;                  // taken by this call, not shown before
  std::uint64_t seq = 0;               // the client's number for the frame
};

// What the window asks of its owner. Called on the window thread only.
class WindowClient {
 public:
  virtual Size initial_size(int dpi) const = 0;
  virtual Size minimum_size(int dpi) const = 0;
  // The size to take on when the window's DPI changes to `dpi`.
  virtual Size size_for_dpi(int dpi) const = 0;
  // The window has `size` at `dpi`, whoever gave it: a DPI change, the user or the window manager.
  virtual void resized(Size size, int dpi) = 0;
  // Where the picture goes; painting and invalidation both use it.
  virtual Rect picture_rect(Size client, int dpi) const = 0;
  // The fixed decoration of the whole client area, in drawing order.
  virtual void decoration(Size client, int dpi, std::vector<DrawOp>& out) const = 0;
  // What the picture area shows while there is no frame.
  virtual void placeholder(Rect picture, int dpi, std::vector<DrawOp>& out) const = 0;
  // At the start of each paint: takes the newest waiting frame, if any, and gives the one to show.
  virtual ShownFrame take_frame() = 0;
  // The same, with a place of kWindowFrameBytes where the display reads the frame: a frame taken
  // by this call is written there and the result points to it. The window leaves those bytes
  // alone until it calls this again, since a later result may still point to them.
  virtual ShownFrame take_frame_into(std::uint8_t* bgra) = 0;
  // The display has finished reading the frame numbered `seq`; `at` is when the window learnt
  // it. Only where the platform tells (X11: a frame put through shared memory, on the server's
  // completion event), once per frame so put.
  virtual void frame_at_display(std::uint64_t seq, std::chrono::steady_clock::time_point at) = 0;
  virtual void clicked() = 0;
  // A key press that types a character, with the character as the keyboard's layout and
  // modifiers make it: 'r' alone, 'R' with Shift or Caps Lock, U+0012 with Control. Once for
  // each time it is typed, the repeats of a held key included. Keys that type nothing (Shift
  // alone, arrows, function keys) are not reported.
  virtual void key_typed(char32_t character) = 0;
  virtual void stream_ended() = 0;
  // At the end of each paint, also one that drew nothing.
  virtual void painted(std::chrono::steady_clock::duration took) = 0;

 protected:
  ~WindowClient() = default;
};

enum class WindowPost {
  FrameReady,   // a new frame is waiting: repaint the picture rectangle
  StreamEnded,  // no more frames: tell the client, redraw everything
};

class SessionWindow {
 public:
  virtual ~SessionWindow() = default;  // destroys the window if it still exists

  // Callable from any thread while the window object lives. False when the window cannot take
  // the post.
  virtual bool post(WindowPost what) = 0;
  virtual void show() = 0;
  // The message loop: returns when the window has been closed, or with an error.
  virtual Status run() = 0;
};

// How the window is made; each platform takes what applies to it.
struct WindowOptions {
  // X11: the window scales the picture itself and sends it scaled, as it does on a display that
  // cannot scale it, even where the display could. Win32: GDI scales it either way (ignored).
  bool scale_in_client = false;
  // X11: the frame goes to the server over the connection, as on a display without shared
  // memory, even where the display has it. Win32: GDI reads it in place either way (ignored).
  bool upload_over_connection = false;
};

// Creates the window (not yet shown), sized by the client for the display's DPI.
Result<std::unique_ptr<SessionWindow>> open_session_window(WindowClient& client, const WindowOptions& options = {});

}  // namespace talo::platform
