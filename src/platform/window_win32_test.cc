// The session window on Win32: its size across DPI changes. The test sends the DPI messages to
// the window itself, as the system does when the window moves to a screen of another DPI.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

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

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [frames_tx, frames_rx] = unbounded_channel<std::vector<std::uint8_t>>();
    auto [clicks_tx, clicks_rx] = unbounded_channel<WindowInput>();
    frames_ = std::move(frames_tx);
    clicks_ = std::move(clicks_rx);
    thread_ = std::thread([this, frames = std::move(frames_rx), clicks = std::move(clicks_tx)]() mutable {
      result_ = run_window(std::move(frames), std::move(clicks));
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

  Sender<std::vector<std::uint8_t>> frames_;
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

}  // namespace
}  // namespace talo
