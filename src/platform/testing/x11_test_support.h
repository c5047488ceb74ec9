// For the tests of the session window: an X server of the test's own, screenshots of a window,
// and the few events a window manager or a user sends to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/started_program.h"
#include "platform/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Xlib defines Status as a macro for int; past the X headers (include them all here) the name
// is ours again.
#undef Status

namespace talo::platform {
inline void PrintTo(const Color& c, std::ostream* os) { *os << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")"; }
}  // namespace talo::platform

namespace talo::platform::testing {

inline constexpr auto kPatience = std::chrono::seconds(10);

// How an X server offers shared memory (MIT-SHM) to its clients: as a server on their machine
// does; not at all; or with the extension, but in a System V IPC namespace of its own, where the
// clients' segments do not exist, as for a server on another machine.
enum class ServerSharedMemory { Reachable, Absent, Unreachable };

// An Xvfb of 1280 × 1200 at 24 bits on the first free display number from :90, ended with the
// object. What Xvfb writes on its standard error goes to `log`.
class VirtualScreen {
 public:
  explicit VirtualScreen(const std::filesystem::path& log = "/dev/null",
                         ServerSharedMemory shared_memory = ServerSharedMemory::Reachable);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool started() const { return xvfb_ != nullptr; }
  std::string name() const { return ":" + std::to_string(display_); }

 private:
  void try_start(int n, const std::filesystem::path& log, ServerSharedMemory shared_memory);

  std::unique_ptr<StartedProgram> xvfb_;
  int display_ = 0;
};

// A relay between one client and a virtual screen, on a display of its own on the loopback
// interface, that can hold back the client's requests from one of a given kind on, as a
// connection on which they are slow to reach the server; what the server sends passes freely.
class RequestRelay {
 public:
  explicit RequestRelay(const VirtualScreen& screen);
  ~RequestRelay();
  RequestRelay(const RequestRelay&) = delete;
  RequestRelay& operator=(const RequestRelay&) = delete;

  bool started() const { return thread_.joinable(); }
  std::string name() const { return "127.0.0.1:" + std::to_string(display_); }
  // From the client's next request with these opcodes on (`minor` is the second byte, an
  // extension's own request number), its requests wait in the relay until `release`.
  void hold(int major, int minor);
  void release();

 private:
  void wake();
  void run(int client, int server);
  bool forward(int server);  // false when the server can no longer be written to

  std::string server_socket_;
  int display_ = 0;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  int hold_major_ = -1;  // -1 when nothing is to be held
  int hold_minor_ = -1;
  bool held_ = false;                  // a request of that kind waits, and all after it
  std::vector<std::uint8_t> pending_;  // from the client, not yet sent to the server
  bool set_up_ = false;                // the connection's setup has been sent; requests follow
  bool big_endian_ = false;
  std::size_t passing_ = 0;            // bytes of the current setup or request left to send
};

// The pixels of a window, row 0 first.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;

  Color at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  // Whether any pixel of `r` satisfies `pred`.
  bool any_in(Rect r, const std::function<bool(int, int, Color)>& pred) const;
  // Whether `r` holds the 128 × 128 RGBA picture scaled by `scale`, exactly.
  bool shows(Rect r, int scale, std::span<const std::uint8_t> rgba) const;
};

Shot grab(Display* dpy, Window window);
// An 8-bit RGB PNG of the shot.
void write_png(const std::string& path, const Shot& shot);

// Checks `done` every 10 ms until it holds (true) or `patience` has passed (false).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

// The next window mapped as a child of the root window, or 0 after `patience`; `dpy` must have
// selected SubstructureNotifyMask on the root window before the window was mapped.
Window wait_for_mapped_window(Display* dpy, std::chrono::milliseconds patience = kPatience);

Size window_size(Display* dpy, Window window);
// A press of `button` at (x, y), as the server would deliver it.
void send_button_press(Display* dpy, Window window, unsigned button, int x, int y);
// A press of the key `keycode` with the modifiers `state` (ShiftMask, LockMask, ...), as the
// server would deliver it to the window that has the focus.
void send_key_press(Display* dpy, Window window, unsigned keycode, unsigned state = 0);
// WM_DELETE_WINDOW, as a window manager sends it when the user closes the window.
void send_close_request(Display* dpy, Window window);

// Calls `act` with each top-level window shown (mapped and viewable) on `dpy`, and its
// attributes; returns how many there were.
int for_each_shown_window(Display* dpy, const std::function<void(Window, const XWindowAttributes&)>& act);

// A pixel of the decoration and the colour that the geometry gives it.
struct DecorationPixel {
  int x = 0;
  int y = 0;
  Color color;
};

// The client area of 720 × 740 at 96 DPI, whose picture is {104, 126, 616, 638} at scale 4:
// bands, the ring and the mat around the picture, corner marks, the emblem's diamonds.
std::span<const DecorationPixel> decoration_at_96_dpi();

}  // namespace talo::platform::testing
