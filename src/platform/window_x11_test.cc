// The session window on a virtual X server of the test's own: what it shows, pixel for pixel,
// how it is named and sized, its clicks, its closing and its statistics line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "platform/window.h"
#include "talo-engine/renderer.h"
#include "talo-host/window/window.h"
#include "talo-session/protocol/message.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#undef Status

extern char** environ;

namespace talo::platform {
void PrintTo(const Color& c, std::ostream* os) { *os << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")"; }
}  // namespace talo::platform

namespace talo {
namespace {

using platform::Color;
using platform::Rect;
using platform::Size;
using Clock = std::chrono::steady_clock;

constexpr Color kTopBand{24, 44, 46};
constexpr Color kMiddleBand{18, 32, 36};  // band 32
constexpr Color kBottomBand{11, 20, 26};
constexpr Color kRing{52, 82, 80};
constexpr Color kMat{8, 14, 18};
constexpr Color kGold{240, 178, 84};
constexpr Color kGreen{92, 190, 160};
constexpr Color kTitle{244, 234, 214};
constexpr auto kPatience = std::chrono::seconds(10);

// An Xvfb of this test's own, on the first free display from :90; ended with the test.
class VirtualScreen {
 public:
  VirtualScreen() {
    for (int n = 90; n < 190 && pid_ <= 0; ++n) try_start(n);
  }
  ~VirtualScreen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  std::string name() const { return ":" + std::to_string(display_); }

 private:
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  void try_start(int n) {
    const std::string number = std::to_string(n);
    if (exists("/tmp/.X11-unix/X" + number) || exists("/tmp/.X" + number + "-lock")) return;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string display = ":" + number;
    const char* argv[] = {"Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1200x24",
                          "-displayfd", "3", nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string announced;
    char c;
    // Xvfb writes its display number once it takes connections; it exits if the display is taken.
    while (rc == 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') announced += c;
    ::close(ready[0]);
    if (rc != 0) return;
    if (announced == number) {
      pid_ = pid;
      display_ = n;
    } else {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t pid_ = -1;
  int display_ = 0;
};

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;

  Color at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }

  // Whether any pixel of `r` satisfies `pred`.
  bool any_in(Rect r, const std::function<bool(int, int, Color)>& pred) const {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        if (pred(x, y, at(x, y))) return true;
      }
    }
    return false;
  }

  // Whether `r` holds the RGBA frame scaled by `scale`, exactly.
  bool shows(Rect r, int scale, const std::vector<std::uint8_t>& rgba) const {
    if (r.width() != 128 * scale || r.height() != 128 * scale) return false;
    return !any_in(r, [&](int x, int y, Color c) {
      const std::size_t i = (static_cast<std::size_t>((y - r.top) / scale) * 128 + (x - r.left) / scale) * 4;
      return c != Color{rgba[i], rgba[i + 1], rgba[i + 2]};
    });
  }
};

// A picture in which every pixel tells its own position.
std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> rgba(kPictureBytes);
  for (std::size_t y = 0; y < 128; ++y) {
    for (std::size_t x = 0; x < 128; ++x) {
      std::uint8_t* p = rgba.data() + (y * 128 + x) * 4;
      p[0] = static_cast<std::uint8_t>(2 * x);
      p[1] = static_cast<std::uint8_t>(2 * y);
      p[2] = static_cast<std::uint8_t>(3 * x + 5 * y);
      p[3] = 255;
    }
  }
  return rgba;
}

void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// An 8-bit RGB PNG of the shot.
void write_png(const std::string& path, const Shot& shot) {
  std::string raw;
  for (int y = 0; y < shot.height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < shot.width; ++x) {
      const Color c = shot.at(x, y);
      raw += static_cast<char>(c.r);
      raw += static_cast<char>(c.g);
      raw += static_cast<char>(c.b);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string png = "\x89PNG\r\n\x1a\n";
  const auto chunk = [&](const char* type, const std::string& data) {
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    append_be32(png, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  append_be32(header, static_cast<std::uint32_t>(shot.width));
  append_be32(header, static_cast<std::uint32_t>(shot.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.started()) << "no Xvfb could be started";
    ::setenv("DISPLAY", screen_.name().c_str(), 1);
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  }

  void TearDown() override {
    if (thread_.joinable()) close_window();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  void set_dpi(int dpi) {
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(dpy_, False);
  }

  // Runs run_window on a thread of its own, as the host's main thread would, and waits for its
  // window to be mapped. Standard error is captured until close_window.
  void start_window() {
    auto [frames_tx, frames_rx] = unbounded_channel<std::vector<std::uint8_t>>();
    auto [clicks_tx, clicks_rx] = unbounded_channel<Click>();
    frames_ = std::move(frames_tx);
    clicks_ = std::move(clicks_rx);
    testing::internal::CaptureStderr();
    thread_ = std::thread([this, frames = std::move(frames_rx), clicks = std::move(clicks_tx)]() mutable {
      result_ = run_window(std::move(frames), std::move(clicks));
    });
    const auto deadline = Clock::now() + kPatience;
    while (window_ == 0 && Clock::now() < deadline) {
      while (XPending(dpy_) == 0) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        if (::poll(&p, 1, 100) < 0 || Clock::now() > deadline) break;
      }
      if (XPending(dpy_) == 0) continue;
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MapNotify) window_ = e.xmap.window;
    }
    ASSERT_NE(window_, 0u) << "the window was never mapped";
  }

  // Closes the window as a window manager does and returns what was printed on standard error.
  std::string close_window() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, window_, False, NoEventMask, &e);
    XSync(dpy_, False);
    thread_.join();
    return testing::internal::GetCapturedStderr();
  }

  void click(unsigned button, int x, int y) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = window_;
    e.xbutton.root = DefaultRootWindow(dpy_);
    e.xbutton.button = button;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.same_screen = True;
    XSendEvent(dpy_, window_, True, ButtonPressMask, &e);
    XSync(dpy_, False);
  }

  Size size() {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, window_, &a);
    return {a.width, a.height};
  }

  Size minimum_size() {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(dpy_, window_, &hints, &supplied) || !(hints.flags & PMinSize)) return {};
    return {hints.min_width, hints.min_height};
  }

  std::string utf8_property(const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy_, window_, XInternAtom(dpy_, name, False), 0, 1024, False,
                       XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &count, &after, &data);
    std::string value = data != nullptr ? std::string(reinterpret_cast<char*>(data), count) : "";
    if (data != nullptr) XFree(data);
    return value;
  }

  Shot grab() {
    const Size s = size();
    Shot shot{s.width, s.height, {}};
    XImage* image = XGetImage(dpy_, window_, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                              AllPlanes, ZPixmap);
    shot.pixels.reserve(static_cast<std::size_t>(s.width * s.height));
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        shot.pixels.push_back({static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                               static_cast<std::uint8_t>(p)});
      }
    }
    XDestroyImage(image);
    return shot;
  }

  bool wait_for_picture(Rect picture, int scale, const std::vector<std::uint8_t>& rgba) {
    return wait_until([&] { return grab().shows(picture, scale, rgba); });
  }

  VirtualScreen screen_;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  Sender<std::vector<std::uint8_t>> frames_;
  Receiver<Click> clicks_;
  std::thread thread_;
  Status result_;
};

std::regex stats_line(const std::string& counters) {
  return std::regex("\\[fenêtre\\] " + counters +
                    " \\| soumissions GDI=[1-9][0-9]* moyenne=[0-9]+\\.[0-9]{3} ms max=[0-9]+\\.[0-9]{3} ms\n");
}

TEST_F(SessionWindowTest, ShowsFramesInItsDecorationTurnsClicksIntoEventsAndEndsWhenClosed) {
  start_window();
  XClassHint class_hint{};
  ASSERT_TRUE(XGetClassHint(dpy_, window_, &class_hint));
  EXPECT_STREQ(class_hint.res_class, "TaloSessionWindow");
  XFree(class_hint.res_name);
  XFree(class_hint.res_class);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(dpy_, window_, &name));
  EXPECT_STREQ(name, "Talo");
  XFree(name);
  EXPECT_EQ(utf8_property("_NET_WM_NAME"), "Talo");
  EXPECT_EQ(utf8_property("_GTK_THEME_VARIANT"), "dark");
  Atom* protocols = nullptr;
  int protocol_count = 0;
  ASSERT_TRUE(XGetWMProtocols(dpy_, window_, &protocols, &protocol_count));
  ASSERT_EQ(protocol_count, 1);
  EXPECT_EQ(protocols[0], XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  XFree(protocols);
  EXPECT_EQ(size(), (Size{720, 740}));
  EXPECT_EQ(minimum_size(), (Size{400, 440}));

  // Before any frame: the decoration, and the mat with the waiting text in the picture area.
  const Rect picture{104, 126, 616, 638};
  ASSERT_TRUE(wait_until([&] {
    const Shot s = grab();
    return s.at(0, 0) == kTopBand && s.at(picture.left, picture.top) == kMat;
  }));
  const Shot first = grab();
  EXPECT_EQ(first.at(2, 0), kTopBand);
  EXPECT_EQ(first.at(2, 370), kMiddleBand);
  EXPECT_EQ(first.at(2, 739), kBottomBand);
  EXPECT_EQ(first.at(97, 382), kRing);
  EXPECT_EQ(first.at(622, 382), kRing);
  EXPECT_EQ(first.at(98, 382), kMat);
  EXPECT_EQ(first.at(621, 382), kMat);
  for (auto [x, y] : {std::pair{95, 117}, {120, 119}, {95, 142}, {624, 117}, {599, 119}, {624, 646}, {95, 646}}) {
    EXPECT_EQ(first.at(x, y), kGold) << x << ", " << y;
  }
  EXPECT_EQ(first.at(301, 30), kGreen);
  EXPECT_EQ(first.at(289, 36), kRing);
  EXPECT_EQ(first.at(313, 36), kRing);
  EXPECT_EQ(first.at(301, 42), kGold);
  EXPECT_TRUE(first.any_in({339, 0, 443, 72}, [](int, int, Color c) { return c == kTitle; }));
  EXPECT_TRUE(first.any_in(picture, [](int, int, Color c) { return c != kMat; }));
  const auto footer_drawn = [](const Shot& s) {
    return s.any_in({18, 692, 702, 740}, [&](int, int y, Color c) { return c != s.at(2, y); });
  };
  EXPECT_TRUE(footer_drawn(first));

  // A wrong-sized buffer changes nothing; a frame appears exactly, scaled by 4.
  ASSERT_TRUE(frames_.send(std::vector<std::uint8_t>(kPictureBytes - 1, 255)));
  const std::vector<std::uint8_t> frame = pattern();
  ASSERT_TRUE(frames_.send(frame));
  ASSERT_TRUE(wait_for_picture(picture, 4, frame));
  const Shot with_frame = grab();
  EXPECT_EQ(with_frame.at(picture.left - 1, 300), kMat);
  EXPECT_EQ(with_frame.at(picture.right, 300), kMat);

  // Left clicks, wherever they are, become one event each; other buttons none.
  click(Button1, 10, 10);
  click(Button3, 300, 300);
  click(Button1, 400, 700);
  EXPECT_TRUE(clicks_.recv_timeout(kPatience).has_value());
  EXPECT_TRUE(clicks_.recv_timeout(kPatience).has_value());

  // A picture of the engine's; the screenshot for the documentation is taken here.
  State state;
  state.seq = 41;
  state.tick = 41;
  state.attack_from = 30;
  state.pending = 1;
  state.target_hp = 70;
  const std::vector<std::uint8_t> engine_frame = render_frame(state);
  ASSERT_TRUE(frames_.send(engine_frame));
  ASSERT_TRUE(wait_for_picture(picture, 4, engine_frame));
  write_png(TALO_WINDOW_SCREENSHOT, grab());

  // The end of the stream changes the footer and leaves the last frame.
  const Shot before_end = grab();
  frames_.reset();
  ASSERT_TRUE(wait_until([&] {
    const Shot s = grab();
    return s.any_in({18, 692, 702, 740}, [&](int x, int y, Color c) { return c != before_end.at(x, y); });
  }));
  const Shot ended = grab();
  EXPECT_TRUE(ended.shows(picture, 4, engine_frame));
  EXPECT_TRUE(footer_drawn(ended));

  const std::string stderr_text = close_window();
  EXPECT_TRUE(result_) << result_.error().report();
  EXPECT_TRUE(std::regex_match(stderr_text, stats_line("images reçues=3 remplacées=0 rejetées=1"))) << stderr_text;
  // Exactly the two left clicks were sent; the window's end closed the channel.
  EXPECT_EQ(clicks_.try_recv().error(), RecvFailure::Closed);
}

TEST_F(SessionWindowTest, FollowsTheDpiOfTheScreenResources) {
  set_dpi(144);
  start_window();
  EXPECT_EQ(size(), (Size{1080, 1110}));
  EXPECT_EQ(minimum_size(), (Size{600, 660}));
  const std::vector<std::uint8_t> frame = pattern();
  ASSERT_TRUE(frames_.send(frame));
  ASSERT_TRUE(wait_for_picture({156, 189, 924, 957}, 6, frame));

  // A change of the resources is a DPI change: the window keeps its physical size.
  set_dpi(96);
  ASSERT_TRUE(wait_until([&] { return size() == Size{720, 740}; }));
  EXPECT_EQ(minimum_size(), (Size{400, 440}));
  ASSERT_TRUE(wait_for_picture({104, 126, 616, 638}, 4, frame));
  EXPECT_EQ(grab().at(97, 382), kRing);

  // Closed while the session still sends: the relay stops on the flag and the line is printed.
  const std::string stderr_text = close_window();
  EXPECT_TRUE(result_) << result_.error().report();
  EXPECT_TRUE(std::regex_match(stderr_text, stats_line("images reçues=1 remplacées=0 rejetées=0"))) << stderr_text;
}

// At scale 1 the texts are wider than the picture: they end in "..." and stay inside it.
TEST_F(SessionWindowTest, SmallWindowKeepsTextsInsideThePictureAndShowsTheEndWithoutFrames) {
  start_window();
  XResizeWindow(dpy_, window_, 300, 300);
  XSync(dpy_, False);
  const Rect picture{86, 98, 214, 226};
  // Rows clear of the corner marks, which cover the ring near the corners.
  const auto text_stays_inside = [&](const Shot& s) {
    for (int y = picture.top + 20; y < picture.bottom - 20; ++y) {
      if (s.at(picture.left - 7, y) != kRing || s.at(picture.right + 6, y) != kRing) return false;
      for (int d = 1; d <= 6; ++d) {
        if (s.at(picture.left - d, y) != kMat || s.at(picture.right - 1 + d, y) != kMat) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(wait_until([&] {
    const Shot s = grab();
    return s.width == 300 && s.height == 300 && s.at(picture.left, picture.top) == kMat;
  }));
  const Shot waiting = grab();
  EXPECT_TRUE(waiting.any_in(picture, [](int, int, Color c) { return c != kMat; }));
  EXPECT_TRUE(text_stays_inside(waiting));

  frames_.reset();
  ASSERT_TRUE(wait_until([&] {
    const Shot s = grab();
    return s.any_in(picture, [&](int x, int y, Color c) { return c != waiting.at(x, y); });
  }));
  const Shot no_image = grab();
  EXPECT_TRUE(no_image.any_in(picture, [](int, int, Color c) { return c != kMat; }));
  EXPECT_TRUE(text_stays_inside(no_image));

  const std::string stderr_text = close_window();
  EXPECT_TRUE(result_) << result_.error().report();
  EXPECT_TRUE(std::regex_match(stderr_text, stats_line("images reçues=0 remplacées=0 rejetées=0"))) << stderr_text;
}

// Without a display there is no window: the error goes back to the caller, no statistics line
// is printed, and the session sees the frames channel closed.
TEST(SessionWindow, WithoutADisplayReturnsTheErrorAndReleasesTheChannels) {
  ::unsetenv("DISPLAY");
  auto [frames_tx, frames_rx] = unbounded_channel<std::vector<std::uint8_t>>();
  auto [clicks_tx, clicks_rx] = unbounded_channel<Click>();
  testing::internal::CaptureStderr();
  const Status result = run_window(std::move(frames_rx), std::move(clicks_tx));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "XOpenDisplay");
  EXPECT_EQ(frames_tx.send(pattern()).error(), SendFailure::Closed);
  EXPECT_EQ(clicks_rx.try_recv().error(), RecvFailure::Closed);
}

}  // namespace
}  // namespace talo
