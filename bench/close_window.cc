// close_window: asks every top-level window shown on $DISPLAY to close, as a window manager
// does when the user closes it (WM_DELETE_WINDOW). bench/run_bench ends the window session so,
// on an X server of its own, and the host prints its summary.
#include <cstdio>

#include "platform/testing/x11_test_support.h"

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "close_window: no display\n");
    return 1;
  }
  const int asked = talo::platform::testing::for_each_shown_window(
      dpy, [dpy](Window w, const XWindowAttributes&) { talo::platform::testing::send_close_request(dpy, w); });
  XCloseDisplay(dpy);
  if (asked == 0) {
    std::fprintf(stderr, "close_window: no window shown\n");
    return 1;
  }
  return 0;
}
