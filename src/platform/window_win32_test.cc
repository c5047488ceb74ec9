// The session window on Win32: its size across DPI changes, and the characters typed in it. The
// test sends the window the messages that the system would: the DPI messages when the window
// moves to a screen of another DPI, the key and character messages of the keyboard.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/typing_client.h"
#include "platform/window.h"
#include "talo-host/window/window.h"

namespace talo {
namespace {

struct WindowRect {
  int left, top, width, height;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

void PrintTo(const WindowRect& r, std::ostream* os) {
  *os << r.width << "x" << r.height << " at " << r.left << "," << r.top;
}

using platform::testing::TypingClient;

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [frames_tx, frames_rx] = unbounded_channel<ShownPicture>();
    auto [clicks_tx, clicks_rx] = unbounded_channel<WindowInput>();
    frames_ = std::move(frames_tx);
    clicks_ = std::move(clicks_rx);
    thread_ = std::thread([this, frames = std::move(frames_rx), clicks = std::move(clicks_tx)]() mutable {
      result_ = run(std::move(frames), std::move(clicks));
    });
    hwnd_ = wait_for_window();
    ASSERT_NE(hwnd_, nullptr) << "the window was never shown";
    ASSERT_EQ(::GetDpiForWindow(hwnd_), 96u);
  }

  void TearDown() override {
    if (hwnd_ != nullptr) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    // A window that never showed cannot be closed: its thread is left to the process's end.
    if (hwnd_ == nullptr) {
      thread_.detach();
      return;
    }
    thread_.join();
    EXPECT_TRUE(result_) << result_.error().report();
  }

  // What runs on the window's thread: the session window, without the handover key.
  virtual Status run(Receiver<ShownPicture> frames, Sender<WindowInput> inputs) {
    return run_window(std::move(frames), std::move(inputs));
  }

  // This process's session window, once it is visible.
  static HWND wait_for_window() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      HWND hwnd = nullptr;
      while ((hwnd = ::FindWindowExW(nullptr, hwnd, L"TaloSessionWindow", L"Talo")) != nullptr) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(hwnd)) return hwnd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  WindowRect rect() const {
    RECT r{};
    ::GetWindowRect(hwnd_, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  // WM_DPICHANGED with the rectangle a system that does not ask the window suggests: the window's
  // rectangle, moved, its size scaled by new / old DPI. Sent messages are handled before
  // SendMessageW returns.
  void change_dpi(int from, int to) {
    const WindowRect now = rect();
    RECT suggested{now.left + 10, now.top + 20, now.left + 10 + now.width * to / from,
                   now.top + 20 + now.height * to / from};
    ::SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  }

  // The user resizes the window.
  void resize(int width, int height) {
    ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // A press of the key `vk` as the keyboard's driver posts it, its scan code in lParam; the
  // window's loop translates it into the character messages of the keyboard's layout.
  void key_down(UINT vk) {
    const auto scan = static_cast<LPARAM>(::MapVirtualKeyW(vk, 0));  // MAPVK_VK_TO_VSC
    ::PostMessageW(hwnd_, WM_KEYDOWN, vk, 1 | (scan << 16));
  }
  // The character message of a key typed `repeats` times.
  void char_typed(char16_t unit, int repeats = 1) { ::PostMessageW(hwnd_, WM_CHAR, unit, repeats); }

  // What the window sends, in order, until `count` inputs have come.
  std::vector<std::string> inputs(std::size_t count) {
    std::vector<std::string> sent;
    while (sent.size() < count) {
      auto input = clicks_.recv_timeout(std::chrono::seconds(10));
      if (!input) break;
      sent.push_back(std::holds_alternative<Click>(*input) ? "Click" : "HandoverKey");
    }
    return sent;
  }

  Sender<ShownPicture> frames_;
  Receiver<WindowInput> clicks_;
  std::thread thread_;
  Status result_;
  HWND hwnd_ = nullptr;
};

// Each DPI change takes the suggested rectangle's place but the size the user gave the window,
// scaled from the DPI it had then: a change and its way back give back the window's size, and a
// resize between changes is kept.
TEST_F(Win32WindowTest, ADpiChangeAndItsWayBackGiveBackTheSize) {
  EXPECT_EQ(rect().width, 720);
  EXPECT_EQ(rect().height, 740);
  struct Step {
    int dpi;  // 0: the user resizes the window to `width` × `height`
    int width;
    int height;
  };
  const Step steps[] = {
      {100, 750, 770}, {96, 720, 740},  // 770.8 down to 770, and back to 740, not 739
      {120, 900, 925}, {0, 1001, 999}, {96, 800, 799}, {120, 1001, 999},
  };
  int dpi = 96;
  for (const Step& step : steps) {
    const WindowRect before = rect();
    WindowRect expected{before.left, before.top, step.width, step.height};
    if (step.dpi == 0) {
      resize(step.width, step.height);
    } else {
      change_dpi(dpi, step.dpi);
      dpi = step.dpi;
      expected.left += 10;
      expected.top += 20;
    }
    EXPECT_EQ(rect(), expected) << "to " << step.dpi;
  }
}

// Asked for its size at a new DPI before the change, the window answers with the size the user
// gave it scaled from the DPI it had then; a pending size other than the window's own is the
// user's new choice.
TEST_F(Win32WindowTest, GivesItsSizeForAComingDpiChange) {
  const auto scaled_size = [&](int dpi, SIZE pending) {
    const LRESULT answered =
        ::SendMessageW(hwnd_, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&pending));
    EXPECT_EQ(answered, TRUE) << dpi;
    return pending;
  };
  SIZE size = scaled_size(100, SIZE{720, 740});
  EXPECT_EQ(size.cx, 750);
  EXPECT_EQ(size.cy, 770);

  change_dpi(96, 100);
  size = scaled_size(96, SIZE{750, 770});
  EXPECT_EQ(size.cx, 720);
  EXPECT_EQ(size.cy, 740);
  size = scaled_size(72, SIZE{750, 770});
  EXPECT_EQ(size.cx, 540);
  EXPECT_EQ(size.cy, 555);

  // A resize pending with a move across screens: 601 × 501 at 100 DPI.
  size = scaled_size(120, SIZE{601, 501});
  EXPECT_EQ(size.cx, 721);  // 601 · 120 / 100 = 721.2
  EXPECT_EQ(size.cy, 601);  // 501 · 120 / 100 = 601.2
  size = scaled_size(72, SIZE{601, 501});
  EXPECT_EQ(size.cx, 432);  // 601 · 72 / 100 = 432.7
  EXPECT_EQ(size.cy, 440);  // 360.7, but never below the minimum
}

// Without the handover key, keys send nothing: the clicks around them come one after the other.
TEST_F(Win32WindowTest, KeysSendNothingWithoutTheHandoverKey) {
  ::PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  char_typed(u'r');
  char_typed(u'R');
  ::PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_EQ(inputs(2), (std::vector<std::string>{"Click", "Click"}));
}

class Win32HandoverKeyTest : public Win32WindowTest {
 protected:
  Status run(Receiver<ShownPicture> frames, Sender<WindowInput> inputs) override {
    return run_window(std::move(frames), std::move(inputs), {.keys = {.handover_key = true}, .options = {}, .trace = nullptr, .spares = nullptr});
  }
};

// With the handover key, R in either case becomes one HandoverKey in its place among the clicks;
// a key pressed is translated by the window's loop into the character that it types.
TEST_F(Win32HandoverKeyTest, TurnsRIntoTheHandoverKey) {
  ::PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  char_typed(u'r');
  char_typed(u'x');
  char_typed(u'R');
  ::PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_EQ(inputs(4), (std::vector<std::string>{"Click", "HandoverKey", "HandoverKey", "Click"}));
  // The loop posts the character of the key when it takes the key, after the click.
  key_down('R');
  ::PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_EQ(inputs(2), (std::vector<std::string>{"Click", "HandoverKey"}));
}

class Win32TypingTest : public Win32WindowTest {
 protected:
  Win32TypingTest() {
    auto [tx, rx] = unbounded_channel<char32_t>();
    typed_rx_ = std::move(rx);
    client_.emplace(std::move(tx), platform::Size{720, 740});
  }

  Status run(Receiver<ShownPicture>, Sender<WindowInput>) override {
    auto opened = platform::open_session_window(*client_);
    if (!opened) return std::move(opened).error();
    (*opened)->show();
    return (*opened)->run();
  }

  // What was typed before the next x.
  std::u32string typed_before_x() {
    std::u32string typed;
    for (;;) {
      auto c = typed_rx_.recv_timeout(std::chrono::seconds(10));
      if (!c || *c == U'x') return typed;
      typed += *c;
    }
  }

  Receiver<char32_t> typed_rx_;
  std::optional<TypingClient> client_;
};

// Each character message gives its character, once for each repeat that it counts; a character
// beyond the BMP comes as its two surrogates, and a surrogate without its other half gives
// nothing. Keys pressed give the character that the layout makes of them, or none.
TEST_F(Win32TypingTest, GivesTheCharacterOfEachCharacterMessage) {
  struct Case {
    std::u16string units;
    int repeats;
    std::u32string typed;
  };
  const Case cases[] = {
      {u"r", 1, U"r"},
      {u"R", 1, U"R"},
      {u"\u00E9", 1, U"\u00E9"},
      {u"r", 3, U"rrr"},                    // a held key, its repeats in one message
      {u"\U0001F600", 1, U"\U0001F600"},    // a surrogate pair
      {{char16_t{0xDE00}}, 1, U""},         // a low surrogate alone
      {{char16_t{0xD83D}, u'y'}, 1, U"y"},  // a high surrogate without the low one
  };
  std::u32string expected;
  for (const Case& c : cases) {
    for (const char16_t unit : c.units) char_typed(unit, c.repeats);
    expected += c.typed;
  }
  char_typed(u'x');
  EXPECT_EQ(typed_before_x(), expected);

  key_down('R');
  key_down(VK_LEFT);
  key_down('X');
  EXPECT_EQ(typed_before_x(), U"r");
}

}  // namespace
}  // namespace talo
