#include "platform/testing/x11_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace talo::platform::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

VirtualScreen::VirtualScreen(const std::filesystem::path& log, ServerSharedMemory shared_memory) {
  for (int n = 90; n < 190 && xvfb_ == nullptr; ++n) try_start(n, log, shared_memory);
}

// Ended with SIGTERM, so that Xvfb removes its lock file and socket.
VirtualScreen::~VirtualScreen() {
  if (xvfb_ != nullptr) xvfb_->terminate();
}

void VirtualScreen::try_start(int n, const std::filesystem::path& log, ServerSharedMemory shared_memory) {
  const std::string number = std::to_string(n);
  if (exists("/tmp/.X11-unix/X" + number) || exists("/tmp/.X" + number + "-lock")) return;
  std::vector<std::string> args;
  if (shared_memory == ServerSharedMemory::Unreachable) {
    // unshare execs Xvfb, which keeps the pid and descriptor 3. Without root, a user namespace
    // in which the caller is root allows the new IPC namespace.
    args = {"unshare", "--ipc"};
    if (::geteuid() != 0) args.insert(args.begin() + 1, {"--user", "--map-root-user"});
  }
  args.insert(args.end(), {"Xvfb", ":" + number, "-nolisten", "tcp", "-screen", "0", "1280x1200x24", "-displayfd", "3"});
  if (shared_memory == ServerSharedMemory::Absent) args.insert(args.end(), {"-extension", "MIT-SHM"});
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  auto xvfb = std::make_unique<StartedProgram>(args, "/dev/null", log, "", ready[1]);
  ::close(ready[1]);
  std::string announced;
  char c;
  // Xvfb writes its display number once it takes connections; it exits if the display is taken.
  while (xvfb->started() && ::read(ready[0], &c, 1) == 1 && c != '\n') announced += c;
  ::close(ready[0]);
  if (!xvfb->started()) return;
  if (announced == number) {
    xvfb_ = std::move(xvfb);
    display_ = n;
  } else {
    xvfb->terminate();
  }
}

bool Shot::any_in(Rect r, const std::function<bool(int, int, Color)>& pred) const {
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (pred(x, y, at(x, y))) return true;
    }
  }
  return false;
}

bool Shot::shows(Rect r, int scale, std::span<const std::uint8_t> rgba) const {
  if (r.width() != 128 * scale || r.height() != 128 * scale || r.left < 0 || r.top < 0 || r.right > width ||
      r.bottom > height) {
    return false;
  }
  return !any_in(r, [&](int x, int y, Color c) {
    const std::size_t i = (static_cast<std::size_t>((y - r.top) / scale) * 128 + static_cast<std::size_t>((x - r.left) / scale)) * 4;
    return c != Color{rgba[i], rgba[i + 1], rgba[i + 2]};
  });
}

Shot grab(Display* dpy, Window window) {
  const Size s = window_size(dpy, window);
  Shot shot{s.width, s.height, {}};
  if (s.width <= 0 || s.height <= 0) return shot;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  shot.pixels.reserve(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      shot.pixels.push_back(
          {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)});
    }
  }
  XDestroyImage(image);
  return shot;
}

void write_png(const std::string& path, const Shot& shot) {
  static_assert(sizeof(Color) == 3, "a shot's pixels are its RGB bytes");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(shot.width);
  image.height = static_cast<png_uint_32>(shot.height);
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, path.c_str(), 0, shot.pixels.data(), 0, nullptr);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Window wait_for_mapped_window(Display* dpy, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(dpy)) return e.xmap.window;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return 0;
  }
}

Size window_size(Display* dpy, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a)) return {};
  return {a.width, a.height};
}

void send_button_press(Display* dpy, Window window, unsigned button, int x, int y) {
  XEvent e{};
  e.xbutton.type = ButtonPress;
  e.xbutton.window = window;
  e.xbutton.root = DefaultRootWindow(dpy);
  e.xbutton.button = button;
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.same_screen = True;
  XSendEvent(dpy, window, True, ButtonPressMask, &e);
  XSync(dpy, False);
}

void send_key_press(Display* dpy, Window window, unsigned keycode, unsigned state) {
  XEvent e{};
  e.xkey.type = KeyPress;
  e.xkey.window = window;
  e.xkey.root = DefaultRootWindow(dpy);
  e.xkey.keycode = keycode;
  e.xkey.state = state;
  e.xkey.same_screen = True;
  XSendEvent(dpy, window, True, KeyPressMask, &e);
  XSync(dpy, False);
}

void send_close_request(Display* dpy, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &e);
  XSync(dpy, False);
}

int for_each_shown_window(Display* dpy, const std::function<void(Window, const XWindowAttributes&)>& act) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
      act(children[i], a);
      ++shown;
    }
  }
  if (children) XFree(children);
  return shown;
}

std::span<const DecorationPixel> decoration_at_96_dpi() {
  constexpr Color kTopBand{24, 44, 46};
  constexpr Color kMiddleBand{18, 32, 36};  // band 32
  constexpr Color kBottomBand{11, 20, 26};
  constexpr Color kRing{52, 82, 80};
  constexpr Color kMat{8, 14, 18};
  constexpr Color kGold{240, 178, 84};
  constexpr Color kGreen{92, 190, 160};
  static constexpr DecorationPixel kPixels[] = {
      {2, 0, kTopBand},    {2, 370, kMiddleBand}, {2, 739, kBottomBand},
      // The ring 7 pixels out from the picture's sides, the mat between.
      {97, 382, kRing},    {622, 382, kRing},     {98, 382, kMat},       {103, 382, kMat},
      {616, 382, kMat},    {621, 382, kMat},      {300, 120, kMat},      {300, 643, kMat},
      // Corner marks, 9 pixels out.
      {95, 117, kGold},    {120, 119, kGold},     {95, 142, kGold},      {624, 117, kGold},
      {599, 119, kGold},   {624, 646, kGold},     {95, 646, kGold},
      // The emblem: upper, left, right and lower diamonds.
      {301, 30, kGreen},   {289, 36, kRing},      {313, 36, kRing},      {301, 42, kGold},
  };
  return kPixels;
}

}  // namespace talo::platform::testing
