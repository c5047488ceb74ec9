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
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int asked = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
        talo::platform::testing::send_close_request(dpy, children[i]);
        ++asked;
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  if (asked == 0) {
    std::fprintf(stderr, "close_window: no window shown\n");
    return 1;
  }
  return 0;
}
