/*
 * Shares one image segment with the X server, then repeats on one thread: sleep until due, fill
 * the segment, put it, wait for the completion event. Because the same memory serves all the
 * pictures, it must not be written again before the server has reported reading it. Setup failures
 * return an Error after closing the connection, which also frees the window and graphics context
 * on the server.
 */
#include "platform/testing/x11_reference_client.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#undef Status

namespace talo::platform::testing {

namespace {

constexpr int kSide = 128;

// Carries whole seconds out of the nanoseconds: 0.9 s plus 0.2 s gives 1100000000 ns, so 1 s is
// carried and 100000000 ns stay. `by` must not be negative.
void advance(timespec& t, std::chrono::nanoseconds by) {
  const long long ns = t.tv_nsec + by.count();
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

Result<std::vector<std::chrono::steady_clock::time_point>> run_x11_reference_client(std::chrono::nanoseconds period,
                                                                                   std::chrono::nanoseconds length) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return Error("no display");
  if (!XShmQueryExtension(dpy)) {
    XCloseDisplay(dpy);
    return Error("no MIT-SHM on the display");
  }
  const int screen = DefaultScreen(dpy);
  const Window window =
      XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, kSide, kSide, 0, 0, BlackPixel(dpy, screen));
  XMapWindow(dpy, window);
  const GC gc = XCreateGC(dpy, window, 0, nullptr);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                  ZPixmap, nullptr, &segment, kSide, kSide);
  if (image == nullptr) {
    XCloseDisplay(dpy);
    return Error("XShmCreateImage failed");
  }
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * kSide;
  segment.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  // shmat reports failure as -1 cast to a pointer; a failed shmget is given the same value, so one
  // check covers both.
  void* at = segment.shmid >= 0 ? ::shmat(segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (at == reinterpret_cast<void*>(-1)) {
    if (segment.shmid >= 0) ::shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    XCloseDisplay(dpy);
    return Error("no shared memory segment");
  }
  segment.shmaddr = image->data = static_cast<char*>(at);
  segment.readOnly = True;
  XShmAttach(dpy, &segment);
  // The server must have attached before the segment is marked for removal. After that the kernel
  // frees it at the last detach, even if this process dies early.
  XSync(dpy, False);
  ::shmctl(segment.shmid, IPC_RMID, nullptr);
  const int completion = XShmGetEventBase(dpy) + ShmCompletion;

  std::vector<std::chrono::steady_clock::time_point> completions;
  completions.reserve(static_cast<std::size_t>(length / period) + 2);
  timespec due{};
  ::clock_gettime(CLOCK_MONOTONIC, &due);
  timespec end = due;
  advance(end, length);
  for (unsigned tint = 0;; ++tint) {
    advance(due, period);
    // With a period of 30 ms and a length of 100 ms, pictures go out at 30, 60 and 90 ms; 120 is
    // past the end.
    if (before(end, due)) break;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    std::memset(image->data, static_cast<int>(tint & 0xff), bytes);
    XShmPutImage(dpy, window, gc, image, 0, 0, 0, 0, kSide, kSide, True);
    XFlush(dpy);
    XEvent e;
    do {
      XNextEvent(dpy, &e);
    } while (e.type != completion);
    completions.push_back(std::chrono::steady_clock::now());
  }
  XShmDetach(dpy, &segment);
  // Frees the image structure but not the shared pixels, which are detached separately.
  XDestroyImage(image);
  ::shmdt(at);
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, window);
  XCloseDisplay(dpy);
  return completions;
}

}  // namespace talo::platform::testing
