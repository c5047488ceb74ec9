// The session window on a virtual X server of the test's own: what it shows, pixel for pixel,
// how it is named and sized, its clicks and keys, its closing and its statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/testing/x11_test_support.h"
#include "platform/testing/typing_client.h"
#include "platform/window.h"
#include "talo-engine/renderer.h"
#include "talo-host/window/window.h"
#include "talo-session/protocol/message.h"

namespace talo {
namespace {

using platform::Color;
using platform::DrawOp;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::testing::grab;
using platform::testing::kPatience;
using platform::testing::ServerSharedMemory;
using platform::testing::Shot;
using platform::testing::wait_until;

constexpr Color kTopBand{24, 44, 46};
constexpr Color kRing{52, 82, 80};
constexpr Color kMat{8, 14, 18};
constexpr Color kTitle{244, 234, 214};

// A picture in which every pixel tells its own position; pictures of other tints differ from it
// in every pixel.
std::vector<std::uint8_t> pattern(std::uint8_t tint = 0) {
  std::vector<std::uint8_t> rgba(kPictureBytes);
  for (std::size_t y = 0; y < 128; ++y) {
    for (std::size_t x = 0; x < 128; ++x) {
      std::uint8_t* p = rgba.data() + (y * 128 + x) * 4;
      p[0] = static_cast<std::uint8_t>(2 * x);
      p[1] = static_cast<std::uint8_t>(2 * y);
      p[2] = static_cast<std::uint8_t>(3 * x + 5 * y + tint);
      p[3] = 255;
    }
  }
  return rgba;
}

// A System V shared-memory segment, as the system lists it.
struct Segment {
  std::size_t size = 0;
  int attached = 0;      // how many processes have it attached
  bool removed = false;  // marked for removal: freed once the last one detaches
};

// The segments that this process made and that the system still holds.
std::vector<Segment> segments_made_here() {
  std::ifstream list("/proc/sysvipc/shm");
  std::string line;
  std::getline(list, line);  // the column names
  std::vector<Segment> made;
  long key = 0, id = 0, size = 0, creator = 0, last = 0;
  unsigned mode = 0;
  int attached = 0;
  while (list >> key >> id >> std::oct >> mode >> std::dec >> size >> creator >> last >> attached) {
    std::getline(list, line);
    constexpr unsigned kMarkedForRemoval = 01000;  // SHM_DEST
    if (creator == ::getpid()) made.push_back({static_cast<std::size_t>(size), attached, (mode & kMarkedForRemoval) != 0});
  }
  return made;
}

using platform::testing::TypingClient;

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_screen(ServerSharedMemory::Reachable)); }

  // A new X server in place of the last one, and a connection to it.
  void open_screen(ServerSharedMemory shared_memory) {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    screen_.reset();
    screen_ = std::make_unique<platform::testing::VirtualScreen>("/dev/null", shared_memory);
    ASSERT_TRUE(screen_->started()) << "no Xvfb could be started";
    ::setenv("DISPLAY", screen_->name().c_str(), 1);
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  }

  void TearDown() override {
    // A window whose requests wait in the relay could not close.
    if (relay_ != nullptr) relay_->release();
    if (window_ != 0) close_window();
    // A window that was never mapped cannot be closed: its thread is left to the process's end.
    if (thread_.joinable()) thread_.detach();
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
  void start_window(const platform::WindowOptions& options = {}, WindowKeys keys = {}) {
    auto [frames_tx, frames_rx] = unbounded_channel<ShownPicture>();
    auto [clicks_tx, clicks_rx] = unbounded_channel<WindowInput>();
    frames_ = std::move(frames_tx);
    clicks_ = std::move(clicks_rx);
    ::testing::internal::CaptureStderr();
    thread_ = std::thread([this, options, keys, frames = std::move(frames_rx), clicks = std::move(clicks_tx)]() mutable {
      result_ = run_window(std::move(frames), std::move(clicks), {.keys = keys, .options = options, .trace = nullptr, .spares = nullptr});
    });
    window_ = platform::testing::wait_for_mapped_window(dpy_);
    ASSERT_NE(window_, 0u) << "the window was never mapped";
  }

  // The platform's window for `client` alone, opened and run on a thread of its own as
  // run_window does; otherwise as start_window.
  void start_platform_window(platform::WindowClient& client) {
    ::testing::internal::CaptureStderr();
    thread_ = std::thread([this, &client] {
      auto opened = platform::open_session_window(client);
      if (!opened) {
        result_ = std::move(opened).error();
        return;
      }
      (*opened)->show();
      result_ = (*opened)->run();
    });
    window_ = platform::testing::wait_for_mapped_window(dpy_);
    ASSERT_NE(window_, 0u) << "the window was never mapped";
  }

  // Closes the window as a window manager does, waits for run_window to return and gives what
  // was printed on standard error.
  std::string close_window() {
    platform::testing::send_close_request(dpy_, window_);
    window_ = 0;
    thread_.join();
    return ::testing::internal::GetCapturedStderr();
  }

  void click(unsigned button, int x, int y) { platform::testing::send_button_press(dpy_, window_, button, x, y); }
  void press(KeySym keysym, unsigned state = 0) {
    platform::testing::send_key_press(dpy_, window_, XKeysymToKeycode(dpy_, keysym), state);
  }

  // Presses x, and gives what the window typed before it.
  std::u32string typed_up_to_x(Receiver<char32_t>& typed) {
    press(XK_x);
    std::u32string before;
    for (;;) {
      auto c = typed.recv_timeout(kPatience);
      if (!c || *c == U'x') return before;
      before += *c;
    }
  }

  // Gives each keysym a key of its own among those that had none, as a change of keyboard layout
  // does; the keys, in the keysyms' order, or none when there are not enough of them.
  std::vector<unsigned> map_spare_keys(std::span<const KeySym> keysyms) {
    int first = 0, last = 0;
    XDisplayKeycodes(dpy_, &first, &last);
    int per_key = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(first), last - first + 1, &per_key);
    std::vector<unsigned> spare;
    for (int k = first; k <= last && spare.size() < keysyms.size(); ++k) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(k - first) * per_key;
      const bool unused = std::all_of(syms, syms + per_key, [](KeySym s) { return s == NoSymbol; });
      if (unused) spare.push_back(static_cast<unsigned>(k));
    }
    XFree(map);
    if (spare.size() < keysyms.size()) return {};
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
      KeySym sym = keysyms[i];
      XChangeKeyboardMapping(dpy_, static_cast<int>(spare[i]), 1, &sym, 1);
    }
    XSync(dpy_, False);
    return spare;
  }
  Size size() { return platform::testing::window_size(dpy_, window_); }
  Shot shot() { return grab(dpy_, window_); }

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

  bool wait_for_picture(Rect picture, int scale, const std::vector<std::uint8_t>& rgba) {
    return wait_until([&] { return shot().shows(picture, scale, rgba); });
  }

  // For a window larger than the screen, placed at `origin`: waits until the part of `picture`
  // on the screen holds the 128 × 128 RGBA picture scaled by `scale`, exactly, with the mat
  // around it where the screen shows that.
  bool wait_for_part_of_picture(Point origin, Rect picture, int scale, const std::vector<std::uint8_t>& rgba) {
    return wait_until([&] {
      const Shot s = grab(dpy_, DefaultRootWindow(dpy_));
      const Rect area = picture.grown(1);
      const Rect seen{std::max(area.left + origin.x, 0), std::max(area.top + origin.y, 0),
                      std::min(area.right + origin.x, s.width), std::min(area.bottom + origin.y, s.height)};
      return !seen.empty() && !s.any_in(seen, [&](int x, int y, Color c) {
        const int px = x - origin.x - picture.left;
        const int py = y - origin.y - picture.top;
        if (px < 0 || py < 0 || px >= picture.width() || py >= picture.height()) return c != kMat;
        const auto i = static_cast<std::size_t>((py / scale) * 128 + px / scale) * 4;
        return c != Color{rgba[i], rgba[i + 1], rgba[i + 2]};
      });
    });
  }

  std::unique_ptr<platform::testing::VirtualScreen> screen_;
  std::unique_ptr<platform::testing::RequestRelay> relay_;  // ended before the screen, after the window
  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::thread thread_;
  Sender<ShownPicture> frames_;
  Receiver<WindowInput> clicks_;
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
    const Shot s = shot();
    return s.at(0, 0) == kTopBand && s.at(picture.left, picture.top) == kMat;
  }));
  const Shot first = shot();
  for (const auto& [x, y, color] : platform::testing::decoration_at_96_dpi()) {
    EXPECT_EQ(first.at(x, y), color) << x << ", " << y;
  }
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
  const Shot with_frame = shot();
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
  platform::testing::write_png(TALO_WINDOW_SCREENSHOT, shot());

  // A part of the window painted over by someone else and exposed again comes back whole, the
  // picture as well: a frame goes straight into the window, not into the back buffer.
  const Shot before_exposure = shot();
  GC gc = XCreateGC(dpy_, window_, 0, nullptr);
  XSetForeground(dpy_, gc, 0x00FF00);
  XFillRectangle(dpy_, window_, gc, 50, 100, 400, 400);
  XFreeGC(dpy_, gc);
  XClearArea(dpy_, window_, 50, 100, 400, 400, True);
  XSync(dpy_, False);
  ASSERT_TRUE(wait_until([&] { return shot().at(60, 110) == before_exposure.at(60, 110); }));
  ASSERT_TRUE(wait_for_picture(picture, 4, engine_frame));
  EXPECT_EQ(shot().at(60, 110), before_exposure.at(60, 110));

  // The end of the stream changes the footer and leaves the last frame.
  const Shot before_end = shot();
  frames_.reset();
  ASSERT_TRUE(wait_until([&] {
    const Shot s = shot();
    return s.any_in({18, 692, 702, 740}, [&](int x, int y, Color c) { return c != before_end.at(x, y); });
  }));
  const Shot ended = shot();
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
  EXPECT_EQ(shot().at(97, 382), kRing);

  // Closed while the session still sends: the relay stops on the flag and the line is printed.
  const std::string stderr_text = close_window();
  EXPECT_TRUE(result_) << result_.error().report();
  EXPECT_TRUE(std::regex_match(stderr_text, stats_line("images reçues=1 remplacées=0 rejetées=0"))) << stderr_text;
}

// Each DPI change scales the size the user gave the window, from the DPI it had then: a change
// and its way back give back the window's size, and a resize between changes is kept.
TEST_F(SessionWindowTest, ADpiChangeAndItsWayBackGiveBackTheSize) {
  set_dpi(96);
  start_window();
  EXPECT_EQ(size(), (Size{720, 740}));
  struct Step {
    int dpi;   // 0: the user resizes the window to `size`
    Size size;
  };
  const Step steps[] = {
      {100, {750, 770}}, {96, {720, 740}},  // 770.8 down to 770, and back to 740, not 739
      {120, {900, 925}}, {0, {1001, 999}}, {96, {800, 799}}, {120, {1001, 999}},
  };
  for (const Step& step : steps) {
    if (step.dpi == 0) {
      XResizeWindow(dpy_, window_, static_cast<unsigned>(step.size.width), static_cast<unsigned>(step.size.height));
      XSync(dpy_, False);
    } else {
      set_dpi(step.dpi);
    }
    EXPECT_TRUE(wait_until([&] { return size() == step.size; }))
        << step.dpi << ": " << size().width << "x" << size().height << ", not " << step.size.width << "x"
        << step.size.height;
  }
  close_window();
  EXPECT_TRUE(result_) << result_.error().report();
}

// The window scales the 128-pixel frame up to 3200 pixels as exactly as up to 512: no rounding of
// the scale shifts a pixel anywhere, up to the far edge. A new frame follows at that size too.
TEST_F(SessionWindowTest, ScalesAPictureLargerThanTheScreenExactlyToItsFarEdge) {
  start_window();
  const std::vector<std::uint8_t> first = pattern();
  ASSERT_TRUE(frames_.send(first));
  ASSERT_TRUE(wait_for_picture({104, 126, 616, 638}, 4, first));

  XResizeWindow(dpy_, window_, 3240, 3360);
  XSync(dpy_, False);
  const Rect picture{20, 92, 3220, 3292};  // scale 25
  EXPECT_TRUE(wait_for_part_of_picture({0, 0}, picture, 25, first));
  // The screen shows the window's far corner.
  const Point origin{1280 - 3240, 1200 - 3360};
  XMoveWindow(dpy_, window_, origin.x, origin.y);
  XSync(dpy_, False);
  EXPECT_TRUE(wait_for_part_of_picture(origin, picture, 25, first));
  const std::vector<std::uint8_t> second = pattern(1);
  ASSERT_TRUE(frames_.send(second));
  EXPECT_TRUE(wait_for_part_of_picture(origin, picture, 25, second));
}

// Told to scale the picture itself, as it does on a display whose server cannot, the window
// gives the same pixels: frames at scale 4, and the last one again at scale 1 after a resize.
TEST_F(SessionWindowTest, ScalesThePictureItselfWhereTheDisplayCannot) {
  start_window({.scale_in_client = true});
  const Rect picture{104, 126, 616, 638};
  const std::vector<std::uint8_t> first = pattern();
  ASSERT_TRUE(frames_.send(first));
  ASSERT_TRUE(wait_for_picture(picture, 4, first));
  const std::vector<std::uint8_t> second = pattern(1);
  ASSERT_TRUE(frames_.send(second));
  ASSERT_TRUE(wait_for_picture(picture, 4, second));

  XResizeWindow(dpy_, window_, 300, 300);
  XSync(dpy_, False);
  EXPECT_TRUE(wait_for_picture({86, 98, 214, 226}, 1, second));
}

// The frame reaches the server through shared memory where the server offers it, and over the
// connection where it does not, where it cannot attach the window's segment (as on another
// machine) and when the window is told to, with the same pixels every way. The segment, the only
// one this process makes, is attached by the server and already marked for removal while the
// window shows frames, so that nothing is left once the window has gone, however it ends.
TEST_F(SessionWindowTest, SendsTheFrameThroughSharedMemoryWhereTheServerCanAttachItWithTheSamePixels) {
  struct Case {
    const char* what;
    ServerSharedMemory server;
    platform::WindowOptions options;
    bool shared;
  };
  const Case cases[] = {
      {"a local server with shared memory", ServerSharedMemory::Reachable, {}, true},
      {"told to use the connection", ServerSharedMemory::Reachable, {.upload_over_connection = true}, false},
      {"a server without MIT-SHM", ServerSharedMemory::Absent, {}, false},
      {"a server that cannot attach the segment", ServerSharedMemory::Unreachable, {}, false},
      {"scaled in the client, not at the frame's size", ServerSharedMemory::Reachable, {.scale_in_client = true}, false},
  };
  const Rect picture{104, 126, 616, 638};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(open_screen(c.server));
    start_window(c.options);
    // A second frame goes where the first went, once the server has read that.
    for (const int tint : {0, 1}) {
      const std::vector<std::uint8_t> frame = pattern(static_cast<std::uint8_t>(tint));
      ASSERT_TRUE(frames_.send(frame));
      ASSERT_TRUE(wait_for_picture(picture, 4, frame)) << tint;
    }
    const std::vector<Segment> segments = segments_made_here();
    if (c.shared) {
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_EQ(segments[0].size, kPictureBytes);
      EXPECT_EQ(segments[0].attached, 2);
      EXPECT_TRUE(segments[0].removed);
    } else {
      EXPECT_TRUE(segments.empty()) << segments.size();
    }
    close_window();
    EXPECT_TRUE(result_) << result_.error().report();
    EXPECT_TRUE(wait_until([] { return segments_made_here().empty(); }));
  }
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
    const Shot s = shot();
    return s.width == 300 && s.height == 300 && s.at(picture.left, picture.top) == kMat;
  }));
  const Shot waiting = shot();
  EXPECT_TRUE(waiting.any_in(picture, [](int, int, Color c) { return c != kMat; }));
  EXPECT_TRUE(text_stays_inside(waiting));

  frames_.reset();
  ASSERT_TRUE(wait_until([&] {
    const Shot s = shot();
    return s.any_in(picture, [&](int x, int y, Color c) { return c != waiting.at(x, y); });
  }));
  const Shot no_image = shot();
  EXPECT_TRUE(no_image.any_in(picture, [](int, int, Color c) { return c != kMat; }));
  EXPECT_TRUE(text_stays_inside(no_image));

  const std::string stderr_text = close_window();
  EXPECT_TRUE(result_) << result_.error().report();
  EXPECT_TRUE(std::regex_match(stderr_text, stats_line("images reçues=0 remplacées=0 rejetées=0"))) << stderr_text;
}

// Each key press that types a character gives it once, as the layout and the modifiers make it,
// Latin-1 or beyond; keys that type nothing give nothing. After a change of layout that gives
// keys new characters, once the window has read keys with the old one, the keys type the new
// characters: with Xlib's keyboard extension and with the core protocol's mapping alike.
TEST_F(SessionWindowTest, GivesTheCharacterThatEachKeyPressTypes) {
  struct Press {
    KeySym keysym;
    unsigned state;
    std::u32string typed;
  };
  const Press on_the_layout[] = {
      {XK_r, 0, U"r"},          {XK_r, ShiftMask, U"R"}, {XK_r, LockMask, U"R"}, {XK_r, ControlMask, U"\x12"},
      {XK_Shift_L, 0, U""},     {XK_Left, 0, U""},       {XK_F1, 0, U""},
  };
  // On keys that had no keysym before the change.
  const Press after_a_change[] = {
      {XK_eacute, 0, U"\u00E9"},
      {0x1000159, 0, U"\u0159"},      // the Unicode keysym of r with a caron
      {0x101F600, 0, U"\U0001F600"},  // beyond the BMP
  };
  for (const bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "with XKB" : "with the core protocol");
    if (!xkb) {
      // The server's layout again, and a window whose Xlib goes without the keyboard extension:
      // Xlib reads the variable when the window connects, and it stays until the window has ended.
      ASSERT_NO_FATAL_FAILURE(open_screen(ServerSharedMemory::Reachable));
      ::setenv("XKB_DISABLE", "1", 1);
    }
    // Not a structured binding: clang 14 cannot capture one.
    auto typed_channel = unbounded_channel<char32_t>();
    Receiver<char32_t>& typed_rx = typed_channel.second;
    TypingClient client(std::move(typed_channel.first), {400, 440});
    start_platform_window(client);

    // Sends the presses on `keys` and then x, and gives what was typed before the x.
    const auto type = [&](std::span<const Press> presses, std::span<const unsigned> keys) {
      for (std::size_t i = 0; i < presses.size(); ++i) {
        platform::testing::send_key_press(dpy_, window_, keys[i], presses[i].state);
      }
      return typed_up_to_x(typed_rx);
    };
    const auto expected = [](std::span<const Press> presses) {
      std::u32string all;
      for (const Press& p : presses) all += p.typed;
      return all;
    };
    std::vector<unsigned> keys;
    for (const Press& p : on_the_layout) keys.push_back(XKeysymToKeycode(dpy_, p.keysym));
    EXPECT_EQ(type(on_the_layout, keys), expected(on_the_layout));

    std::vector<KeySym> keysyms;
    for (const Press& p : after_a_change) keysyms.push_back(p.keysym);
    keys = map_spare_keys(keysyms);
    ASSERT_EQ(keys.size(), keysyms.size()) << "not enough keys without keysyms";
    EXPECT_EQ(type(after_a_change, keys), expected(after_a_change));

    close_window();
    ::unsetenv("XKB_DISABLE");
    EXPECT_TRUE(result_) << result_.error().report();
  }
}

// A layout change that the server makes just after the window's first key, while the requests
// that the window made on that key are still on their way to the server, reaches the window all
// the same: a key given a character by the change then types it. The window's requests wait in
// a relay from its first request to be told of the keyboard extension's events on, as Xlib makes
// one when it first translates a key, until the layout has changed.
TEST_F(SessionWindowTest, TakesALayoutChangeMadeWhileTheRequestsOfItsFirstKeyAreOnTheirWay) {
  constexpr int kXkbSelectEvents = 1;
  int xkb = 0, event_base = 0, error_base = 0;
  ASSERT_TRUE(XQueryExtension(dpy_, "XKEYBOARD", &xkb, &event_base, &error_base));
  relay_ = std::make_unique<platform::testing::RequestRelay>(*screen_);
  ASSERT_TRUE(relay_->started());
  auto typed_channel = unbounded_channel<char32_t>();
  Receiver<char32_t>& typed_rx = typed_channel.second;
  TypingClient client(std::move(typed_channel.first), {400, 440});
  ::setenv("DISPLAY", relay_->name().c_str(), 1);
  start_platform_window(client);
  ::setenv("DISPLAY", screen_->name().c_str(), 1);
  relay_->hold(xkb, kXkbSelectEvents);

  // What the keys type, up to an x pressed after them.
  const auto type = [&](std::initializer_list<unsigned> keys) {
    for (const unsigned key : keys) platform::testing::send_key_press(dpy_, window_, key);
    return typed_up_to_x(typed_rx);
  };
  EXPECT_EQ(type({XKeysymToKeycode(dpy_, XK_r)}), U"r");
  const KeySym eacute[] = {XK_eacute};
  const std::vector<unsigned> keys = map_spare_keys(eacute);
  ASSERT_EQ(keys.size(), 1u) << "no key without keysyms";
  relay_->release();
  EXPECT_EQ(type({keys[0]}), U"\u00E9");

  close_window();
  EXPECT_TRUE(result_) << result_.error().report();
}

// Where the session takes the handover key, R in either case becomes one HandoverKey in its place
// among the clicks; elsewhere keys send nothing.
TEST_F(SessionWindowTest, TurnsRIntoTheHandoverKeyOnlyWhereTheSessionTakesIt) {
  struct Case {
    bool handover_key;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {false, {"Click", "Click"}},
      {true, {"Click", "HandoverKey", "HandoverKey", "Click"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handover_key ? "with the handover key" : "without the handover key");
    start_window({}, {.handover_key = c.handover_key});
    click(Button1, 10, 10);
    press(XK_r);
    press(XK_x);
    press(XK_r, ShiftMask);
    click(Button1, 10, 10);
    std::vector<std::string> sent;
    while (sent.size() < c.sent.size()) {
      auto input = clicks_.recv_timeout(kPatience);
      ASSERT_TRUE(input.has_value()) << "after " << sent.size() << " inputs";
      sent.push_back(std::holds_alternative<Click>(*input) ? "Click" : "HandoverKey");
    }
    EXPECT_EQ(sent, c.sent);
    close_window();
    EXPECT_TRUE(result_) << result_.error().report();
    EXPECT_EQ(clicks_.try_recv().error(), RecvFailure::Closed);  // nothing more was sent
  }
}

// The footer that tells of the handover key fits the smallest window whole: at 400 × 440 it is
// drawn exactly as in a window of 720 × 440, whose footer has room to spare, not cut short by
// "...".
TEST_F(SessionWindowTest, TheFooterThatTellsOfTheHandoverKeyFitsTheSmallestWindow) {
  start_window({}, {.handover_key = true});
  EXPECT_EQ(minimum_size(), (Size{400, 440}));
  // Where the footer's pixels differ from the band behind them.
  const auto ink = [](const Shot& s) {
    Rect box{s.width, s.height, 0, 0};
    for (int y = 440 - 48; y < 440; ++y) {
      for (int x = 18; x < s.width - 18; ++x) {
        if (s.at(x, y) != s.at(2, y)) {
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
        }
      }
    }
    return box;
  };
  // Once the window has painted at its new size: the ring around the picture at scale 2 where
  // that size puts it, and the footer's text centred.
  const auto footer_at = [&](int width, Shot& out) {
    XResizeWindow(dpy_, window_, static_cast<unsigned>(width), 440);
    XSync(dpy_, False);
    return wait_until([&] {
      out = shot();
      if (out.width != width || out.height != 440 || out.at((width - 256) / 2 - 7, 232) != kRing) return false;
      const Rect box = ink(out);
      return !box.empty() && std::abs(box.left + box.right - width) <= 8;
    });
  };
  Shot wide, smallest;
  ASSERT_TRUE(footer_at(720, wide));
  ASSERT_TRUE(footer_at(400, smallest));
  const Rect a = ink(wide);
  const Rect b = ink(smallest);
  ASSERT_EQ(b.width(), a.width());
  ASSERT_EQ(b.top, a.top);
  ASSERT_EQ(b.bottom, a.bottom);
  for (int y = a.top; y < a.bottom; ++y) {
    for (int x = 0; x < a.width(); ++x) ASSERT_EQ(smallest.at(b.left + x, y), wide.at(a.left + x, y)) << x << ", " << y;
  }
  close_window();
  EXPECT_TRUE(result_) << result_.error().report();
}

// Without a display there is no window: the error goes back to the caller, no statistics line
// is printed, and the session sees the frames channel closed.
TEST(SessionWindow, WithoutADisplayReturnsTheErrorAndReleasesTheChannels) {
  ::unsetenv("DISPLAY");
  auto [frames_tx, frames_rx] = unbounded_channel<ShownPicture>();
  auto [clicks_tx, clicks_rx] = unbounded_channel<WindowInput>();
  ::testing::internal::CaptureStderr();
  const Status result = run_window(std::move(frames_rx), std::move(clicks_tx));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "XOpenDisplay");
  EXPECT_EQ(frames_tx.send(pattern()).error(), SendFailure::Closed);
  EXPECT_EQ(clicks_rx.try_recv().error(), RecvFailure::Closed);
}

}  // namespace
}  // namespace talo
