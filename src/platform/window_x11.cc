// The session window on X11. Only the thread that runs the window touches Xlib; other threads
// wake it through a self-pipe polled beside the X connection. The decoration is drawn once into
// a back-buffer pixmap per size, DPI and end of stream; a paint within the picture, as a new
// frame's, has XRender scale the frame straight into the window, and any other paint draws the
// picture area into the back buffer when that changed and copies the invalid part to the
// window. The frame goes to the server at its own size and XRender scales it there; on a
// display that cannot, the window scales it itself and sends the scaled image. Where the display
// has shared memory (MIT-SHM) and the window is on the same machine, the frame reaches the
// server through a segment that both map rather than over the connection.
#include "platform/window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "platform/pipe.h"
#include "platform/system_error.h"
#include "platform/text_fit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/Xft/Xft.h>

// Xlib defines Status as a macro for int; past the X headers the name is ours again.
#undef Status

namespace talo::platform {

namespace {

constexpr int kDefaultDpi = 96;
constexpr int kDepth = 24;
constexpr unsigned long kRedMask = 0xff0000;
constexpr unsigned long kGreenMask = 0x00ff00;
constexpr unsigned long kBlueMask = 0x0000ff;
constexpr std::uint8_t kFrameReadyByte = 1;
constexpr std::uint8_t kStreamEndedByte = 2;

// Xlib reports protocol errors later, through one handler for the whole process, whose default
// ends the process. The window takes the errors of its own connection instead. It handles the
// failure of a few requests only (window, back-buffer and shared-memory creation): an error
// counts when its request was made after `watch_errors`; errors of other requests (drawing,
// whose failures are ignored) are dropped, so that they are never blamed on a later creation.
constexpr unsigned long kNotWatching = ~0ul;
std::atomic<Display*> g_watched{nullptr};
std::atomic<unsigned long> g_watch_from{kNotWatching};  // first serial whose errors count
std::atomic<int> g_error_code{0};                        // the first error that counted, 0 for none
XErrorHandler g_previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  if (display == g_watched.load()) {
    int none = 0;
    if (event->serial >= g_watch_from.load()) g_error_code.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void watch_errors(Display* dpy) {
  g_error_code = 0;
  g_watch_from = NextRequest(dpy);
}

// The first error of the requests made since `watch_errors`, as `call` wrapping the X error's text.
Status x_errors(Display* dpy, const char* call) {
  XSync(dpy, False);
  g_watch_from = kNotWatching;
  const int code = g_error_code.exchange(0);
  if (code == 0) return {};
  char text[256];
  XGetErrorText(dpy, code, text, sizeof text);
  return Error(call, Error(format_text("{} (X error {})", text, code)));
}

int parse_dpi(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  return ec == std::errc() && value >= 1 && value < 100000 ? static_cast<int>(value) : kDefaultDpi;
}

// The Xft.dpi resource of the screen's resource database, read afresh from the root window
// (the one Xlib keeps is a copy taken at connection time); 96 when there is none.
int read_dpi(Display* dpy) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, 0, 1L << 20, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return kDefaultDpi;
  }
  int dpi = kDefaultDpi;
  // Xlib ends property data with a NUL of its own.
  if (XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<const char*>(data))) {
    char* kind = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr != nullptr) {
      dpi = parse_dpi(std::string_view(value.addr));
    }
    XrmDestroyDatabase(db);
  }
  XFree(data);
  return dpi;
}

// The length of the UTF-8 sequence that starts at text[i]; the texts are the window's own.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size() - i);
}

// The character that a key press types. XLookupString applies the modifiers and gives it where
// it is ISO Latin-1, or an ASCII control character with Control; a key whose keysym lies beyond
// Latin-1 types a character where the keysym is a Unicode one, 0x01000000 plus the code point.
// Other keysyms (function keys, modifiers, the legacy sets of other scripts) type nothing here.
std::optional<char32_t> typed_character(XKeyEvent key) {
  constexpr KeySym kUnicodeKeysyms = 0x01000000;
  char text[8];
  KeySym keysym = NoSymbol;
  if (XLookupString(&key, text, sizeof text, &keysym, nullptr) == 1) return static_cast<unsigned char>(text[0]);
  if (keysym >= kUnicodeKeysyms + 0x100 && keysym <= kUnicodeKeysyms + 0x10FFFF) {
    return static_cast<char32_t>(keysym - kUnicodeKeysyms);
  }
  return std::nullopt;
}

bool inside(Rect r, Rect outer) {
  return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right && r.bottom <= outer.bottom;
}

const FcChar8* bytes(std::string_view text, std::size_t at) {
  return reinterpret_cast<const FcChar8*>(text.data() + at);
}

// The transform from the picture to the frame at a whole scale. XRender samples the frame at the
// point that the transform gives for the centre of the picture's pixel x, (x + 0.5) / scale, and
// the nearest filter takes the frame's pixel under that point. The point lies at least
// 0.5 / scale inside pixel floor(x / scale), which is taken as long as the server's error stays
// below that. With 1 / scale as a 16.16 coefficient c, the error is at most
// (x + 0.5)·|c − 65536 / scale| / 65536, plus 1.5 / 65536 for the server's rounding of the first
// point and its tie-breaking: below the margin for every x < 128·scale when
// scale·(256·|c·scale − 65536| + 3) < 65536, which holds for scales 1 to 24 and a few larger ones.
// Other scales keep x and y and put the scale in the matrix's third row; the server's division
// then errs by less than 2 / 65536, inside the margin for any scale below 16384, but on a slower
// path.
XTransform scale_transform(int scale) {
  constexpr XFixed kOne = 1 << 16;
  const XFixed inverse = (kOne + scale / 2) / scale;
  const int error = std::abs(inverse * scale - kOne);
  if (scale * (256 * error + 3) < kOne) return {{{inverse, 0, 0}, {0, inverse, 0}, {0, 0, kOne}}};
  return {{{kOne, 0, 0}, {0, kOne, 0}, {0, 0, kOne * scale}}};
}

class X11Window final : public SessionWindow {
 public:
  X11Window(WindowClient& client, const WindowOptions& options, Display* dpy)
      : client_(client), options_(options), dpy_(dpy) {
    g_watched = dpy_;
    g_error_code = 0;
    g_previous_handler = XSetErrorHandler(record_error);
  }
  ~X11Window() override;

  Status create();
  bool post(WindowPost what) override;
  void show() override;
  Status run() override;

 private:
  struct CachedFont {
    std::string face;
    int height;
    XftFont* font;  // null when no font at all could be had
  };

  void set_minimum_size();
  void set_utf8_property(const char* name, std::string_view value);
  void handle(const XEvent& e);
  void drain_posts();
  void stream_ended();
  void change_dpi(int dpi);
  void destroy_window();
  void invalidate(Rect r);
  void invalidate_all() { invalidate({0, 0, size_.width, size_.height}); }

  void paint();
  bool ensure_back_buffer();
  void release_back_buffer();
  void start_server_scaling();
  void release_server_scaling();
  void start_shared_memory();
  void release_shared_memory();
  void draw_picture_area(ShownFrame frame, Rect picture);
  void composite_frame(ShownFrame frame, Rect picture, Picture target, Rect area);
  void upload_frame(const std::uint8_t* bgra, std::uint64_t seq);
  void put_scaled_frame(const std::uint8_t* bgra, Rect picture, int scale);
  void scale_frame(const std::uint8_t* bgra, int scale);
  void put_image(Drawable target, const std::uint8_t* bgra, int side, int x, int y);
  void draw(const std::vector<DrawOp>& ops);
  void draw_item(const RectFill& fill);
  void draw_item(const PolygonFill& polygon);
  void draw_item(const TextItem& text);
  XftFont* font(std::string_view face, int height);
  void close_fonts();
  static unsigned long pixel(Color c) {
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
  }

  WindowClient& client_;
  const WindowOptions options_;
  Display* const dpy_;
  int screen_ = 0;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  Colormap colormap_ = 0;
  Window window_ = 0;  // 0 once destroyed
  GC gc_ = nullptr;
  Atom wm_protocols_ = 0;
  Atom wm_delete_window_ = 0;
  int dpi_ = kDefaultDpi;
  Size size_;
  unsigned long dpi_resize_serial_ = 0;  // of the last DPI change's resize request
  Rect dirty_;  // what the next paint copies to the window
  PipeEnd wake_read_;
  PipeEnd wake_write_;

  Pixmap back_ = 0;
  XftDraw* back_draw_ = nullptr;
  Picture back_picture_ = 0;  // of back_, with server scaling
  Size back_size_;
  bool picture_drawn_ = false;  // the back buffer's picture area shows what it should

  // Server scaling: the frame at its own size in a pixmap of the window's, and a picture of it
  // that samples it at the picture's scale. Both 0 when the display cannot scale.
  XRenderPictFormat* format_ = nullptr;
  Pixmap frame_ = 0;
  Picture frame_picture_ = 0;
  Picture window_picture_ = 0;  // of window_, with server scaling
  int frame_scale_ = 0;          // the scale of frame_picture_'s transform, 0 before the first
  bool frame_uploaded_ = false;  // frame_ holds the frame to show

  // Shared memory: an image of the frame's size whose pixels lie in a segment that the server
  // has attached, put into frame_ by XShmPutImage. Null when the frame goes over the connection.
  XImage* shared_ = nullptr;
  XShmSegmentInfo segment_{};
  int completion_type_ = 0;        // the event type of ShmCompletion
  bool segment_busy_ = false;      // the server has not yet read the last frame put in the segment
  std::uint64_t segment_seq_ = 0;  // the client's number for that frame

  // Client scaling: the frame at the picture's scale, ready for XPutImage.
  std::vector<std::uint8_t> scaled_;
  int scaled_side_ = 0;  // 0 when scaled_ does not hold the frame to show

  std::vector<CachedFont> fonts_;
  std::vector<DrawOp> ops_;
  std::vector<int> advances_;
};

X11Window::~X11Window() {
  release_back_buffer();
  release_shared_memory();
  release_server_scaling();
  close_fonts();
  if (gc_ != nullptr) XFreeGC(dpy_, gc_);
  if (window_ != 0) XDestroyWindow(dpy_, window_);
  if (colormap_ != 0) XFreeColormap(dpy_, colormap_);
  XCloseDisplay(dpy_);
  g_watched = nullptr;
  XSetErrorHandler(g_previous_handler);
}

Status X11Window::create() {
  screen_ = DefaultScreen(dpy_);
  root_ = RootWindow(dpy_, screen_);
  // The frame's BGRA bytes are then the pixels of an image in least-significant-byte order.
  XVisualInfo info{};
  if (!XMatchVisualInfo(dpy_, screen_, kDepth, TrueColor, &info) || info.red_mask != kRedMask ||
      info.green_mask != kGreenMask || info.blue_mask != kBlueMask) {
    return Error("XMatchVisualInfo", Error("aucun visuel TrueColor de 24 bits à 8 bits par couleur"));
  }
  visual_ = info.visual;
  // With the keyboard extension, Xlib reads the keyboard's layout when it first translates a key
  // and only then asks to be told of layout changes, in a request that waits in its buffer for
  // the next flush. The server tells a client of that extension of no change before it has that
  // request: a layout change meanwhile would be missed and the old layout kept. Translating a
  // key now has both done, and sent with the synchronisation below, before the window is shown.
  XKeysymToKeycode(dpy_, XK_space);
  watch_errors(dpy_);
  colormap_ = XCreateColormap(dpy_, root_, visual_, AllocNone);
  dpi_ = read_dpi(dpy_);
  size_ = client_.initial_size(dpi_);

  XSetWindowAttributes attrs{};
  attrs.background_pixmap = None;  // nothing is erased: each paint covers what it exposes
  attrs.border_pixel = 0;
  attrs.colormap = colormap_;
  attrs.bit_gravity = ForgetGravity;  // a new size exposes the whole window
  attrs.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
  window_ = XCreateWindow(dpy_, root_, 0, 0, static_cast<unsigned>(std::max(size_.width, 1)),
                          static_cast<unsigned>(std::max(size_.height, 1)), 0, kDepth, InputOutput, visual_,
                          CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &attrs);
  // The DPI lives in the root window's resources; a change arrives as a property change.
  XSelectInput(dpy_, root_, PropertyChangeMask);

  char instance[] = "talo-host";
  char window_class[] = "TaloSessionWindow";
  XClassHint class_hint{instance, window_class};
  XSetClassHint(dpy_, window_, &class_hint);
  XStoreName(dpy_, window_, "Talo");
  set_utf8_property("_NET_WM_NAME", "Talo");
  set_utf8_property("_GTK_THEME_VARIANT", "dark");  // a dark title bar where the window manager offers one
  wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  wm_delete_window_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy_, window_, &wm_delete_window_, 1);
  set_minimum_size();
  XGCValues gc_values{};
  gc_values.graphics_exposures = False;  // copies from the back buffer need no exposure events
  gc_ = XCreateGC(dpy_, window_, GCGraphicsExposures, &gc_values);
  if (Status s = x_errors(dpy_, "XCreateWindow"); !s) return s;
  start_server_scaling();
  start_shared_memory();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error("pipe2", last_system_error());
  wake_read_ = PipeEnd(fds[0]);
  wake_write_ = PipeEnd(fds[1]);
  return {};
}

void X11Window::set_utf8_property(const char* name, std::string_view value) {
  XChangeProperty(dpy_, window_, XInternAtom(dpy_, name, False), XInternAtom(dpy_, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

void X11Window::set_minimum_size() {
  const Size min = client_.minimum_size(dpi_);
  XSizeHints hints{};
  hints.flags = PMinSize;
  hints.min_width = min.width;
  hints.min_height = min.height;
  XSetWMNormalHints(dpy_, window_, &hints);
}

bool X11Window::post(WindowPost what) {
  const std::uint8_t byte = what == WindowPost::FrameReady ? kFrameReadyByte : kStreamEndedByte;
  ssize_t n;
  do {
    n = ::write(wake_write_.native(), &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

void X11Window::show() {
  XMapWindow(dpy_, window_);
  XFlush(dpy_);
}

Status X11Window::run() {
  const int x_fd = ConnectionNumber(dpy_);
  // What the last poll found readable; both at first. The connection and the wake-up pipe are
  // read only then: reading them otherwise finds nothing, a system call a frame for each.
  bool x_readable = true;
  bool posted = true;
  while (window_ != 0) {
    // The events Xlib holds already (its calls read the connection too), and those waiting on
    // the connection where the poll said so.
    int queued = XEventsQueued(dpy_, x_readable ? QueuedAfterReading : QueuedAlready);
    x_readable = false;
    while (window_ != 0 && queued > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      handle(e);
      queued = XEventsQueued(dpy_, QueuedAlready);
    }
    if (window_ == 0) break;
    if (posted) drain_posts();
    posted = false;
    // Like a window system's paint message, painting waits until nothing else is queued.
    if (!dirty_.empty()) {
      paint();
      continue;
    }
    XFlush(dpy_);
    if (XEventsQueued(dpy_, QueuedAlready) > 0) continue;
    pollfd fds[] = {{x_fd, POLLIN, 0}, {wake_read_.native(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) {
        Error error("poll", last_system_error());
        destroy_window();
        return error;
      }
      x_readable = posted = true;
      continue;
    }
    x_readable = fds[0].revents != 0;
    posted = fds[1].revents != 0;
  }
  return {};
}

void X11Window::handle(const XEvent& e) {
  if (shared_ != nullptr && e.type == completion_type_ &&
      reinterpret_cast<const XShmCompletionEvent&>(e).drawable == frame_) {
    segment_busy_ = false;
    client_.frame_at_display(segment_seq_, std::chrono::steady_clock::now());
    return;
  }
  switch (e.type) {
    case Expose:
      if (e.xexpose.window == window_) {
        invalidate({e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height});
      }
      break;
    case ButtonPress:
      if (e.xbutton.window == window_ && e.xbutton.button == Button1) client_.clicked();
      break;
    case KeyPress:
      if (e.xkey.window == window_) {
        if (const std::optional<char32_t> c = typed_character(e.xkey)) client_.key_typed(*c);
      }
      break;
    case MappingNotify:
      // Xlib keeps its own copy of the keyboard's layout, which key presses are read with.
      if (e.xmapping.request == MappingKeyboard || e.xmapping.request == MappingModifier) {
        XMappingEvent mapping = e.xmapping;
        XRefreshKeyboardMapping(&mapping);
      }
      break;
    case ConfigureNotify:
      if (e.xconfigure.window == window_) {
        const Size size{e.xconfigure.width, e.xconfigure.height};
        // A size from before the last DPI change's resize is superseded by it; later ones are
        // that resize's own or someone else's choice, which the client tells apart.
        if (e.xconfigure.serial >= dpi_resize_serial_) client_.resized(size, dpi_);
        if (size != size_) {
          size_ = size;
          invalidate_all();
        }
      }
      break;
    case ClientMessage:
      if (e.xclient.window == window_ && e.xclient.message_type == wm_protocols_ && e.xclient.format == 32 &&
          static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_window_) {
        destroy_window();
      }
      break;
    case DestroyNotify:
      if (e.xdestroywindow.window == window_) window_ = 0;
      break;
    case PropertyNotify:
      if (e.xproperty.window == root_ && e.xproperty.atom == XA_RESOURCE_MANAGER) change_dpi(read_dpi(dpy_));
      break;
    default:
      break;
  }
}

void X11Window::drain_posts() {
  std::uint8_t posts[64];
  for (;;) {
    const ssize_t n = ::read(wake_read_.native(), posts, sizeof posts);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (posts[i] == kFrameReadyByte) {
        invalidate(client_.picture_rect(size_, dpi_));
      } else {
        stream_ended();
      }
    }
    // Fewer bytes than asked for: the pipe is empty, and the next post wakes the poll.
    if (static_cast<std::size_t>(n) < sizeof posts) return;
  }
}

void X11Window::stream_ended() {
  client_.stream_ended();
  release_back_buffer();  // the footer's text changes
  invalidate_all();
}

// The analogue of a DPI change message: the window keeps its physical size, the sizes and the
// fonts follow the new DPI. The size is the one the user gave the window, scaled from the DPI it
// had then, so that a change and its way back give back the same size.
void X11Window::change_dpi(int dpi) {
  if (dpi == dpi_) return;
  const Size size = client_.size_for_dpi(dpi);
  dpi_ = dpi;
  set_minimum_size();
  dpi_resize_serial_ = NextRequest(dpy_);
  XResizeWindow(dpy_, window_, static_cast<unsigned>(std::max(size.width, 1)),
                static_cast<unsigned>(std::max(size.height, 1)));
  release_back_buffer();
  close_fonts();
  invalidate_all();
}

void X11Window::destroy_window() {
  release_back_buffer();
  release_server_scaling();  // its picture of the window goes with the window
  XDestroyWindow(dpy_, window_);
  XFlush(dpy_);
  window_ = 0;
}

void X11Window::invalidate(Rect r) {
  r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, size_.width), std::min(r.bottom, size_.height)};
  if (r.empty()) return;
  if (dirty_.empty()) {
    dirty_ = r;
  } else {
    dirty_ = {std::min(dirty_.left, r.left), std::min(dirty_.top, r.top), std::max(dirty_.right, r.right),
              std::max(dirty_.bottom, r.bottom)};
  }
}

void X11Window::paint() {
  Rect dirty = std::exchange(dirty_, Rect{});
  dirty = {dirty.left, dirty.top, std::min(dirty.right, size_.width), std::min(dirty.bottom, size_.height)};
  // A new frame is written straight into the segment where the server is done with it;
  // otherwise into the client's own buffer, and it goes over the connection.
  const bool into_segment = shared_ != nullptr && !segment_busy_;
  const ShownFrame frame = into_segment ? client_.take_frame_into(reinterpret_cast<std::uint8_t*>(shared_->data))
                                        : client_.take_frame();
  const auto start = std::chrono::steady_clock::now();
  if (frame.fresh) {
    frame_uploaded_ = false;
    scaled_side_ = 0;
    picture_drawn_ = false;
  }
  if (size_.width > 0 && size_.height > 0 && ensure_back_buffer()) {
    const Rect picture = client_.picture_rect(size_, dpi_);
    if (frame.bgra != nullptr && window_picture_ != 0 && inside(dirty, picture)) {
      // A new frame alone is scaled straight into the window, not into the back buffer and
      // copied from there: the back buffer gets the picture only when a paint needs more.
      composite_frame(frame, picture, window_picture_, dirty);
    } else {
      if (!picture_drawn_) draw_picture_area(frame, picture);
      XCopyArea(dpy_, back_, window_, gc_, dirty.left, dirty.top, static_cast<unsigned>(dirty.width()),
                static_cast<unsigned>(dirty.height()), dirty.left, dirty.top);
    }
    XFlush(dpy_);
  }
  client_.painted(std::chrono::steady_clock::now() - start);
}

// A back buffer for the current size with the decoration drawn in it; false when none could be
// made, in which case this paint draws nothing and the next one tries again.
bool X11Window::ensure_back_buffer() {
  if (back_ != 0 && back_size_ == size_) return true;
  release_back_buffer();
  watch_errors(dpy_);
  const Pixmap pixmap = XCreatePixmap(dpy_, window_, static_cast<unsigned>(size_.width),
                                      static_cast<unsigned>(size_.height), kDepth);
  XftDraw* text_draw = XftDrawCreate(dpy_, pixmap, visual_, colormap_);
  const Picture picture = frame_picture_ != 0 ? XRenderCreatePicture(dpy_, pixmap, format_, 0, nullptr) : 0;
  if (!x_errors(dpy_, "XCreatePixmap") || text_draw == nullptr) {
    // Each fails, unwatched, when it was never made.
    if (picture != 0) XRenderFreePicture(dpy_, picture);
    if (text_draw != nullptr) XftDrawDestroy(text_draw);
    XFreePixmap(dpy_, pixmap);
    return false;
  }
  back_ = pixmap;
  back_draw_ = text_draw;
  back_picture_ = picture;
  back_size_ = size_;
  ops_.clear();
  client_.decoration(size_, dpi_, ops_);
  draw(ops_);
  return true;
}

void X11Window::release_back_buffer() {
  if (back_picture_ != 0) XRenderFreePicture(dpy_, back_picture_);
  if (back_draw_ != nullptr) XftDrawDestroy(back_draw_);
  if (back_ != 0) XFreePixmap(dpy_, back_);
  back_picture_ = 0;
  back_draw_ = nullptr;
  back_ = 0;
  picture_drawn_ = false;
}

// Server scaling needs XRender 0.6 (transforms and filters), a picture format for the window's
// visual, and the frame's pixmap and picture with the nearest filter made without error. Chosen
// once: without any of them, or when the options ask for it, the window scales the frame itself.
void X11Window::start_server_scaling() {
  if (options_.scale_in_client) return;
  int major = 0;
  int minor = 0;
  if (!XRenderQueryVersion(dpy_, &major, &minor) || (major == 0 && minor < 6)) return;
  format_ = XRenderFindVisualFormat(dpy_, visual_);
  if (format_ == nullptr) return;
  watch_errors(dpy_);
  frame_ = XCreatePixmap(dpy_, window_, kWindowFrameSide, kWindowFrameSide, kDepth);
  frame_picture_ = XRenderCreatePicture(dpy_, frame_, format_, 0, nullptr);
  XRenderSetPictureFilter(dpy_, frame_picture_, FilterNearest, nullptr, 0);
  window_picture_ = XRenderCreatePicture(dpy_, window_, format_, 0, nullptr);
  if (!x_errors(dpy_, "XRenderCreatePicture")) release_server_scaling();
}

void X11Window::release_server_scaling() {
  if (window_picture_ != 0) XRenderFreePicture(dpy_, window_picture_);
  if (frame_picture_ != 0) XRenderFreePicture(dpy_, frame_picture_);
  if (frame_ != 0) XFreePixmap(dpy_, frame_);
  window_picture_ = 0;
  frame_picture_ = 0;
  frame_ = 0;
}

// Shared memory needs server scaling (the segment holds the frame at its own size), the MIT-SHM
// extension, a server that takes the frame's bytes as they are (32 bits a pixel, least
// significant byte first), and a segment that the server could attach: it cannot on another
// machine, and says so with an error. The segment is marked for removal as soon as the server
// holds it, so that the system frees it when both sides have let go, however the process ends.
// Chosen once: otherwise, or when the options ask for it, the frame goes over the connection.
void X11Window::start_shared_memory() {
  if (frame_picture_ == 0 || options_.upload_over_connection || !XShmQueryExtension(dpy_)) return;
  XImage* image =
      XShmCreateImage(dpy_, visual_, kDepth, ZPixmap, nullptr, &segment_, kWindowFrameSide, kWindowFrameSide);
  if (image == nullptr) return;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
      image->bytes_per_line != kWindowFrameSide * 4) {
    XDestroyImage(image);
    return;
  }
  segment_.shmid = ::shmget(IPC_PRIVATE, kWindowFrameBytes, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    XDestroyImage(image);
    return;
  }
  void* at = ::shmat(segment_.shmid, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    ::shmctl(segment_.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return;
  }
  segment_.shmaddr = image->data = static_cast<char*>(at);
  segment_.readOnly = True;
  watch_errors(dpy_);
  XShmAttach(dpy_, &segment_);
  const bool attached = x_errors(dpy_, "XShmAttach").has_value();  // after the server's answer
  ::shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    ::shmdt(at);
    XDestroyImage(image);
    return;
  }
  shared_ = image;
  completion_type_ = XShmGetEventBase(dpy_) + ShmCompletion;
}

void X11Window::release_shared_memory() {
  if (shared_ == nullptr) return;
  XShmDetach(dpy_, &segment_);
  XDestroyImage(shared_);  // the image only: its pixels are the segment's
  ::shmdt(segment_.shmaddr);
  shared_ = nullptr;
}

void X11Window::draw_picture_area(ShownFrame frame, Rect picture) {
  picture_drawn_ = true;
  if (frame.bgra == nullptr) {
    ops_.clear();
    client_.placeholder(picture, dpi_, ops_);
    draw(ops_);
    return;
  }
  if (frame_picture_ != 0) {
    composite_frame(frame, picture, back_picture_, picture);
  } else {
    put_scaled_frame(frame.bgra, picture, picture.width() / kWindowFrameSide);
  }
}

// Scales the frame into `target`'s part `area` of the picture rectangle `picture`.
void X11Window::composite_frame(ShownFrame frame, Rect picture, Picture target, Rect area) {
  const int scale = picture.width() / kWindowFrameSide;
  if (!frame_uploaded_) {
    upload_frame(frame.bgra, frame.seq);
    frame_uploaded_ = true;
  }
  if (frame_scale_ != scale) {
    XTransform transform = scale_transform(scale);
    XRenderSetPictureTransform(dpy_, frame_picture_, &transform);
    frame_scale_ = scale;
  }
  XRenderComposite(dpy_, PictOpSrc, frame_picture_, None, target, area.left - picture.left, area.top - picture.top, 0,
                   0, area.left, area.top, static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
}

// A frame in the segment (the client wrote it there, converted, while the server was done with
// the last one) goes through it, with no copy here or in the connection; the server tells when
// it has read it. A frame that came while the server was still reading the segment lies in the
// client's buffer and goes over the connection, so that neither the segment is overwritten
// while read nor the loop waits for the server.
void X11Window::upload_frame(const std::uint8_t* bgra, std::uint64_t seq) {
  if (shared_ == nullptr || bgra != reinterpret_cast<const std::uint8_t*>(shared_->data)) {
    put_image(frame_, bgra, kWindowFrameSide, 0, 0);
    return;
  }
  XShmPutImage(dpy_, frame_, gc_, shared_, 0, 0, 0, 0, kWindowFrameSide, kWindowFrameSide, True);
  segment_busy_ = true;
  segment_seq_ = seq;
}

void X11Window::put_scaled_frame(const std::uint8_t* bgra, Rect picture, int scale) {
  const int side = picture.width();
  if (scaled_side_ != side) {
    scale_frame(bgra, scale);
    scaled_side_ = side;
  }
  put_image(back_, scaled_.data(), side, picture.left, picture.top);
}

// `bgra` holds side × side pixels in the visual's byte order, least significant byte first.
void X11Window::put_image(Drawable target, const std::uint8_t* bgra, int side, int x, int y) {
  XImage image{};
  image.width = side;
  image.height = side;
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bgra));
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = kDepth;
  image.bytes_per_line = side * 4;
  image.bits_per_pixel = 32;
  image.red_mask = kRedMask;
  image.green_mask = kGreenMask;
  image.blue_mask = kBlueMask;
  XInitImage(&image);
  XPutImage(dpy_, target, gc_, &image, 0, 0, x, y, static_cast<unsigned>(side), static_cast<unsigned>(side));
}

// Each source pixel becomes a square of scale × scale: one row is widened, then repeated.
void X11Window::scale_frame(const std::uint8_t* bgra, int scale) {
  const auto n = static_cast<std::size_t>(scale);
  const std::size_t src_row = kWindowFrameSide * 4;
  const std::size_t row = src_row * n;
  scaled_.resize(row * kWindowFrameSide * n);
  for (std::size_t y = 0; y < kWindowFrameSide; ++y) {
    std::uint8_t* out = scaled_.data() + y * n * row;
    const std::uint8_t* in = bgra + y * src_row;
    for (std::size_t x = 0; x < kWindowFrameSide; ++x) {
      for (std::size_t k = 0; k < n; ++k) std::memcpy(out + (x * n + k) * 4, in + x * 4, 4);
    }
    for (std::size_t k = 1; k < n; ++k) std::memcpy(out + k * row, out, row);
  }
}

void X11Window::draw(const std::vector<DrawOp>& ops) {
  for (const DrawOp& op : ops) std::visit([this](const auto& item) { draw_item(item); }, op);
}

void X11Window::draw_item(const RectFill& fill) {
  if (fill.rect.empty()) return;
  XSetForeground(dpy_, gc_, pixel(fill.color));
  XFillRectangle(dpy_, back_, gc_, fill.rect.left, fill.rect.top, static_cast<unsigned>(fill.rect.width()),
                 static_cast<unsigned>(fill.rect.height()));
}

// Filled and outlined in the same colour, as a brush and a pen of one colour would.
void X11Window::draw_item(const PolygonFill& polygon) {
  XPoint points[5];
  for (std::size_t i = 0; i < 4; ++i) {
    points[i] = {static_cast<short>(polygon.points[i].x), static_cast<short>(polygon.points[i].y)};
  }
  points[4] = points[0];
  XSetForeground(dpy_, gc_, pixel(polygon.color));
  XFillPolygon(dpy_, back_, gc_, points, 4, Convex, CoordModeOrigin);
  XDrawLines(dpy_, back_, gc_, points, 5, CoordModeOrigin);
}

void X11Window::draw_item(const TextItem& text) {
  if (text.rect.empty()) return;
  XftFont* f = font(text.face, text.height);
  if (f == nullptr) return;

  advances_.clear();
  XGlyphInfo glyph{};
  for (std::size_t i = 0; i < text.text.size();) {
    const std::size_t n = sequence_length(text.text, i);
    XftTextExtentsUtf8(dpy_, f, bytes(text.text, i), static_cast<int>(n), &glyph);
    advances_.push_back(glyph.xOff + text.spacing);
    i += n;
  }
  XftTextExtentsUtf8(dpy_, f, reinterpret_cast<const FcChar8*>("."), 1, &glyph);
  const int dot = glyph.xOff + text.spacing;
  const FittedLine line = fit_line(advances_, 3 * dot, text.rect.width());

  const XRenderColor value{static_cast<unsigned short>(text.color.r * 257),
                           static_cast<unsigned short>(text.color.g * 257),
                           static_cast<unsigned short>(text.color.b * 257), 0xffff};
  XftColor color;
  if (!XftColorAllocValue(dpy_, visual_, colormap_, &value, &color)) return;
  const XRectangle clip{static_cast<short>(text.rect.left), static_cast<short>(text.rect.top),
                        static_cast<unsigned short>(text.rect.width()), static_cast<unsigned short>(text.rect.height())};
  XftDrawSetClipRectangles(back_draw_, 0, 0, &clip, 1);

  int x = text.rect.left + (text.rect.width() - line.width) / 2;
  const int baseline = text.rect.top + (text.rect.height() - (f->ascent + f->descent)) / 2 + f->ascent;
  std::size_t at = 0;
  for (std::size_t k = 0; k < line.count; ++k) {
    const std::size_t n = sequence_length(text.text, at);
    XftDrawStringUtf8(back_draw_, &color, f, x, baseline, bytes(text.text, at), static_cast<int>(n));
    x += advances_[k];
    at += n;
  }
  if (line.ellipsis) {
    for (int k = 0; k < 3; ++k, x += dot) {
      XftDrawStringUtf8(back_draw_, &color, f, x, baseline, reinterpret_cast<const FcChar8*>("."), 1);
    }
  }
  XftDrawSetClip(back_draw_, nullptr);
  XftColorFree(dpy_, visual_, colormap_, &color);
}

// The family fontconfig tries after a face, when the face itself is not installed: the title's
// serif face is wide, and the plain serif substitute would not fit its 104-pixel box.
const char* fallback_family(std::string_view face) {
  return face == "Georgia" ? "DejaVu Serif Condensed" : "DejaVu Sans";
}

// Fonts are opened once per face and height; fontconfig picks a substitute for a missing face.
XftFont* X11Window::font(std::string_view face, int height) {
  const int pixels = std::max(height, 1);
  for (const CachedFont& cached : fonts_) {
    if (cached.face == face && cached.height == pixels) return cached.font;
  }
  std::string name(face);
  XftFont* opened = XftFontOpen(dpy_, screen_, XFT_FAMILY, XftTypeString, name.c_str(), XFT_FAMILY, XftTypeString,
                                fallback_family(face), XFT_PIXEL_SIZE, XftTypeDouble,
                                static_cast<double>(pixels), XFT_WEIGHT, XftTypeInteger, FC_WEIGHT_REGULAR,
                                XFT_SLANT, XftTypeInteger, FC_SLANT_ROMAN, XFT_ANTIALIAS, XftTypeBool, True, nullptr);
  fonts_.push_back({std::move(name), pixels, opened});
  return opened;
}

void X11Window::close_fonts() {
  for (const CachedFont& cached : fonts_) {
    if (cached.font != nullptr) XftFontClose(dpy_, cached.font);
  }
  fonts_.clear();
}

}  // namespace

Result<std::unique_ptr<SessionWindow>> open_session_window(WindowClient& client, const WindowOptions& options) {
  XInitThreads();
  XrmInitialize();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    return Error("XOpenDisplay", Error(format_text("impossible d'ouvrir l'écran {}", quote_text(XDisplayName(nullptr)))));
  }
  // XCloseDisplay runs the libraries' closing hooks newest first. Xft's hook frees the glyphs of
  // the fonts it keeps cached, which looks up XRender's record of the display; if XRender's own
  // hook has already dropped that record, the lookup makes a new one that outlives the display,
  // and a later display at the same address gets requests with a dead extension's opcode.
  // Registering XRender before Xft makes its hook run last.
  int render_event_base = 0;
  int render_error_base = 0;
  XRenderQueryExtension(dpy, &render_event_base, &render_error_base);
  auto window = std::make_unique<X11Window>(client, options, dpy);
  if (Status s = window->create(); !s) return std::move(s).error();
  return std::unique_ptr<SessionWindow>(std::move(window));
}

}  // namespace talo::platform
