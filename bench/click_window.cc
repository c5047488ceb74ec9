// click_window: a left click in the middle of the picture of every top-level window shown on
// $DISPLAY, sent as the server delivers a user's (the session window makes an action of it).
// bench/run_bench clicks its traced window sessions so, on an X server of their own.
#include <cstdio>

#include "platform/testing/x11_test_support.h"

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "click_window: no display\n");
    return 1;
  }
  const int clicked = talo::platform::testing::for_each_shown_window(
      dpy, [dpy](Window w, const XWindowAttributes& a) {
        talo::platform::testing::send_button_press(dpy, w, Button1, a.width / 2, a.height / 2);
      });
  XCloseDisplay(dpy);
  if (clicked == 0) {
    std::fprintf(stderr, "click_window: no window shown\n");
    return 1;
  }
  return 0;
}
