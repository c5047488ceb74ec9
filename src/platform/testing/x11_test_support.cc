/*
 * Runs an X server as a child process, can relay one client's connection to it, and reads pixels
 * from and sends synthetic events to windows. A RequestRelay derives the server's socket path from
 * the screen's name, so the VirtualScreen must have started first. The relay's thread does the
 * socket work, while other threads change its flags under `mutex_` and write to a pipe that ends
 * its poll. The free functions work on the caller's own Display connection.
 */
#include "platform/testing/x11_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace talo::platform::testing {

namespace {

using Clock = std::chrono::steady_clock;

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A write may take fewer bytes than asked, so it goes on with the rest. Size 0 succeeds without a
// write, which `forward` relies on when nothing may be sent.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the field, into a zeroed address, keeps the path
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Rounds up to a multiple of 4, as the X protocol pads its fields: 18 becomes 20, 16 stays 16.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

// Stops at the first server that starts; if none of the 100 numbers works, `xvfb_` stays null and
// `started()` is false.
VirtualScreen::VirtualScreen(const std::filesystem::path& log, ServerSharedMemory shared_memory) {
  for (int n = 90; n < 190 && xvfb_ == nullptr; ++n) try_start(n, log, shared_memory);
}

// Ended with SIGTERM, so that Xvfb removes its lock file and socket.
VirtualScreen::~VirtualScreen() {
  if (xvfb_ != nullptr) xvfb_->terminate();
}

void VirtualScreen::try_start(int n, const std::filesystem::path& log, ServerSharedMemory shared_memory) {
  const std::string number = std::to_string(n);
  // Skips numbers visibly in use. Another server can still take the number after this check, which
  // is why the announcement is compared below.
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
  // Our copy of the write end is closed by now, so if Xvfb exits without announcing, read returns
  // 0 and the loop ends instead of blocking.
  std::string announced;
  char c;
  // Xvfb writes its display number once it takes connections; it exits if the display is taken.
  while (xvfb->started() && ::read(ready[0], &c, 1) == 1 && c != '\n') announced += c;
  ::close(ready[0]);
  if (!xvfb->started()) return;
  // An empty or partial announcement fails this comparison as well; the constructor then goes on
  // to the next number.
  if (announced == number) {
    xvfb_ = std::move(xvfb);
    display_ = n;
  } else {
    xvfb->terminate();
  }
}

// The relay listens on the port of the first free display number from 300 on, TCP displays
// being ports 6000 and up; it reaches the server through the server's local socket.
RequestRelay::RequestRelay(const VirtualScreen& screen)
    : server_socket_("/tmp/.X11-unix/X" + screen.name().substr(1)) {
  int fds[2];
  // Non-blocking at both ends: the loops that drain the pipe must stop when it is empty, and
  // `wake` must not block when it is full.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  for (int n = 300; n < 400 && listener_ < 0; ++n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0) {
      listener_ = fd;
      display_ = n;
    } else {
      ::close(fd);
    }
  }
  // Without a listener no thread starts, and `started()` reports that through `joinable()`.
  if (listener_ < 0) return;
  thread_ = std::thread([this] {
    for (;;) {
      pollfd waiting[] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      // After an interrupted poll `revents` is still 0, so control falls through to the drain,
      // finds nothing and polls again.
      if (::poll(waiting, 2, -1) < 0 && errno != EINTR) return;
      if (waiting[0].revents & POLLIN) break;
      std::uint8_t drained[16];
      while (::read(wake_read_, drained, sizeof drained) > 0) {
      }
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // ended before any client came
    }
    // One client is served; when its connection ends, so does the thread.
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = connect_unix(server_socket_);
    if (server >= 0) {
      run(client, server);
      ::close(server);
    }
    ::close(client);
  });
}

// The flag is set before the wake-up, so the thread finds it when it drains the pipe. The
// descriptors are closed after the join because the thread polls them until it ends.
RequestRelay::~RequestRelay() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (const int fd : {listener_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

// A full pipe has a wake-up in it already.
void RequestRelay::wake() {
  const std::uint8_t byte = 0;
  if (wake_write_ >= 0 && ::write(wake_write_, &byte, 1) < 0) return;
}

// Needs no wake-up: the opcodes matter when the thread next looks at a request header. What has
// already been forwarded is not affected.
void RequestRelay::hold(int major, int minor) {
  std::lock_guard lock(mutex_);
  hold_major_ = major;
  hold_minor_ = minor;
}

void RequestRelay::release() {
  {
    std::lock_guard lock(mutex_);
    hold_major_ = -1;
    hold_minor_ = -1;
    held_ = false;
  }
  // The held bytes are already in `pending_`, so the client's socket may stay silent; without this
  // the thread would sleep on in poll.
  wake();
}

void RequestRelay::run(int client, int server) {
  std::uint8_t buffer[1 << 16];
  for (;;) {
    pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The lock in this block ends with it, so taking the mutex again further down does not
    // deadlock.
    if (fds[2].revents & POLLIN) {
      while (::read(wake_read_, buffer, sizeof buffer) > 0) {
      }
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // Hang-ups and errors are read as well, so that the read reports the end of the connection and
    // the relay stops rather than spinning in poll.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(server, buffer, sizeof buffer);
      if (n <= 0 || !write_all(client, buffer, static_cast<std::size_t>(n))) return;
    }
    std::lock_guard lock(mutex_);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      pending_.insert(pending_.end(), buffer, buffer + n);
    }
    // Runs on each pass, even without new bytes from the client, since a wake-up from `release`
    // may have freed pending requests.
    if (!forward(server)) return;
  }
}

// Sends the server what the client sent, up to the request to hold. The connection opens with a
// setup of 12 bytes and the padded authorisation name and data; each request then gives its
// length in words in its bytes 2 and 3, or, where that is 0 (BIG-REQUESTS), in bytes 4 to 7.
bool RequestRelay::forward(int server) {
  const auto u16 = [&](const std::uint8_t* p) {
    return big_endian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  };
  const auto u32 = [&](const std::uint8_t* p) {
    return big_endian_ ? (std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3])
                       : (std::size_t{p[3]} << 24 | std::size_t{p[2]} << 16 | std::size_t{p[1]} << 8 | p[0]);
  };
  // Length of the front part of `pending_` that may go out now. `passing_` carries an unfinished
  // message over to the next call: of a 24-byte request with 10 bytes here, 10 are sent and 14
  // remain to pass.
  std::size_t sendable = 0;
  while (sendable < pending_.size()) {
    const std::size_t left = pending_.size() - sendable;
    if (passing_ > 0) {
      const std::size_t n = std::min(passing_, left);
      sendable += n;
      passing_ -= n;
      continue;
    }
    const std::uint8_t* p = pending_.data() + sendable;
    if (!set_up_) {
      if (left < 12) break;
      // The client's first byte names its byte order, 'B' for big-endian, and applies to the
      // lengths in its later requests too.
      big_endian_ = p[0] == 'B';
      // A name of 18 bytes and data of 16 give 12 + 20 + 16 = 48.
      passing_ = 12 + padded(static_cast<std::size_t>(u16(p + 6))) + padded(static_cast<std::size_t>(u16(p + 8)));
      set_up_ = true;
      continue;
    }
    // Reached only between messages, as `passing_` is 0 here. A request already partly sent is
    // therefore completed, and the server's stream stops at a request boundary.
    if (held_ || left < 4) break;
    std::size_t words = static_cast<std::size_t>(u16(p + 2));
    if (words == 0) {
      if (left < 8) break;
      words = u32(p + 4);
    }
    // With -1 stored, no byte can match, so nothing is held.
    if (p[0] == hold_major_ && p[1] == hold_minor_) {
      held_ = true;
      break;
    }
    // The minimum of 4 keeps the loop moving: a length of 0 would leave `passing_` at 0 and read
    // the same header forever.
    passing_ = std::max<std::size_t>(words * 4, 4);
  }
  const bool sent = write_all(server, pending_.data(), sendable);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sendable));
  return sent;
}

// The right and bottom edges are excluded, and an empty rectangle gives false. Coordinates are not
// checked, so `r` must lie within the shot.
bool Shot::any_in(Rect r, const std::function<bool(int, int, Color)>& pred) const {
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (pred(x, y, at(x, y))) return true;
    }
  }
  return false;
}

bool Shot::shows(Rect r, int scale, std::span<const std::uint8_t> rgba) const {
  // Rejects a wrong size or position first, because `any_in` would index outside the pixels.
  if (r.width() != 128 * scale || r.height() != 128 * scale || r.left < 0 || r.top < 0 || r.right > width ||
      r.bottom > height) {
    return false;
  }
  return !any_in(r, [&](int x, int y, Color c) {
    // At scale 4, a pixel 9 right and 5 down of the corner comes from column 2, row 1: (1 * 128 +
    // 2) * 4 = 520. Alpha at offset 3 is ignored.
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
      // Takes the pixel value as 0xRRGGBB, the layout of the 24-bit screen: 0x182C2E gives (24,
      // 44, 46).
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

// The condition is tested before the clock, so it is checked at least once, even with no patience.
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
    // Empties Xlib's own queue before polling: events already read from the socket would not wake
    // poll. Events other than the awaited one are discarded.
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(dpy)) return e.xmap.window;
    }
    // Recomputed on each round, so unrelated events do not extend the wait; less than 1 ms left
    // counts as none.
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
  // Goes to clients that selected button presses on the window, or else up to an ancestor where
  // some did. XSync returns once the server has processed the request, not once the client has
  // handled the event.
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
  // With an empty mask the event goes to the client that created the window, whatever events it
  // selected.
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
  // Xlib allocates the list and the caller must free it; it is null when the root has no children.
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
  // Static, so the returned span stays valid. The picture covers x from 104 to 615, so the seventh
  // pixel out is 97 on the left and 622 on the right, and the ninth is 95 and 624.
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
