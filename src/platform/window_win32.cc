#include "platform/window.h"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "platform/system_error.h"
#include "platform/utf16_win32.h"

namespace talo::platform {

namespace {

constexpr UINT kMsgFrameReady = WM_APP + 1;   // 0x8001
constexpr UINT kMsgStreamEnded = WM_APP + 2;  // 0x8002
constexpr DWORD kWindowStyle = 0x02CF0000;    // WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN
constexpr UINT kInitialPosFlags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;  // 0x16
constexpr DWORD kImmersiveDarkMode = 20;      // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;  // 0x8825
const auto kPerMonitorV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-4);
const auto kPerMonitorV1 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-3);

// The client of the window being created on this thread: the minimum size is asked for before
// CreateWindowExW returns, so before the window holds its user data.
thread_local WindowClient* creating_client = nullptr;

COLORREF colorref(Color c) { return RGB(c.r, c.g, c.b); }
RECT to_rect(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// One line of text: a font made for it, selected, used and deleted again.
void draw_text(HDC dc, std::string_view text, const Rect& rect, int height, std::string_view face, Color color,
               int spacing) {
  const std::wstring wide_text = to_utf16(text);
  const std::wstring wide_face = to_utf16(face);
  HFONT font = ::CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, wide_face.c_str());
  HGDIOBJ previous = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, colorref(color));
  ::SetTextCharacterExtra(dc, spacing);
  RECT r = to_rect(rect);
  ::DrawTextW(dc, wide_text.c_str(), -1, &r, kTextFormat);
  ::SetTextCharacterExtra(dc, 0);
  ::SelectObject(dc, previous);
  ::DeleteObject(font);
}

void draw(HDC dc, const std::vector<DrawOp>& ops) {
  for (const DrawOp& op : ops) {
    if (const auto* fill = std::get_if<RectFill>(&op)) {
      ::SetDCBrushColor(dc, colorref(fill->color));
      RECT r = to_rect(fill->rect);
      ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    } else if (const auto* polygon = std::get_if<PolygonFill>(&op)) {
      ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
      ::SelectObject(dc, ::GetStockObject(DC_PEN));
      ::SetDCBrushColor(dc, colorref(polygon->color));
      ::SetDCPenColor(dc, colorref(polygon->color));
      POINT points[4];
      for (std::size_t i = 0; i < 4; ++i) points[i] = POINT{polygon->points[i].x, polygon->points[i].y};
      ::Polygon(dc, points, 4);
    } else if (const auto* text = std::get_if<TextItem>(&op)) {
      draw_text(dc, text->text, text->rect, text->height, text->face, text->color, text->spacing);
    }
  }
}

// The off-screen bitmap that holds the decoration, made for one client size.
struct BackBuffer {
  bool present = false;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  int width = 0;
  int height = 0;

  void release() {
    if (!present) return;
    ::SelectObject(dc, old_bitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    *this = BackBuffer{};
  }
};

class Win32Window final : public SessionWindow {
 public:
  Win32Window(WindowClient& client, HINSTANCE instance, std::wstring class_name)
      : client_(client), instance_(instance), class_name_(std::move(class_name)) {}
  ~Win32Window() override;

  Status create(const std::wstring& title);
  bool post(WindowPost what) override;
  void show() override { ::ShowWindow(hwnd_, SW_SHOW); }
  Status run() override;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void char_typed(WPARAM unit, LPARAM lparam);
  void paint();
  Size client_size() const;
  Size window_size() const;
  int dpi() const { return static_cast<int>(::GetDpiForWindow(hwnd_)); }
  // Maximised and minimised windows have the size the system gives them.
  bool sized_by_system() const { return ::IsZoomed(hwnd_) || ::IsIconic(hwnd_); }

  WindowClient& client_;
  HINSTANCE instance_;
  std::wstring class_name_;
  HWND hwnd_ = nullptr;
  // The DPI the window was last sized for: at creation, then at each DPI change. Its sizes, like
  // the client's initial and minimum sizes here, are those of the whole window, frame included.
  int sized_dpi_ = 96;
  BackBuffer back_;
  char16_t high_surrogate_ = 0;  // of a character beyond the BMP whose second half is to come
};

Status Win32Window::create(const std::wstring& title) {
  const Size first = client_.initial_size(96);
  creating_client = &client_;
  hwnd_ = ::CreateWindowExW(0, class_name_.c_str(), title.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            first.width, first.height, nullptr, nullptr, instance_, nullptr);
  creating_client = nullptr;
  if (hwnd_ == nullptr) return Error("CreateWindowExW", last_system_error());
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const BOOL dark = TRUE;
  ::DwmSetWindowAttribute(hwnd_, kImmersiveDarkMode, &dark, sizeof dark);
  sized_dpi_ = dpi();
  const Size sized = client_.initial_size(sized_dpi_);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, sized.width, sized.height, kInitialPosFlags);
  return {};
}

Win32Window::~Win32Window() {
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
  back_.release();
  ::UnregisterClassW(class_name_.c_str(), instance_);
}

bool Win32Window::post(WindowPost what) {
  const UINT msg = what == WindowPost::FrameReady ? kMsgFrameReady : kMsgStreamEnded;
  return ::PostMessageW(hwnd_, msg, 0, 0) != 0;
}

Status Win32Window::run() {
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return {};
    if (got == -1) {
      Error error("GetMessageW", last_system_error());
      ::DestroyWindow(hwnd_);
      return error;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

Size Win32Window::client_size() const {
  RECT r{};
  ::GetClientRect(hwnd_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

Size Win32Window::window_size() const {
  RECT r{};
  ::GetWindowRect(hwnd_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO: {
      WindowClient* client = window != nullptr ? &window->client_ : creating_client;
      if (client == nullptr) return ::DefWindowProcW(hwnd, msg, wparam, lparam);
      const Size least = client->minimum_size(std::max(static_cast<int>(::GetDpiForWindow(hwnd)), 96));
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{least.width, least.height};
      return 0;
    }
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    default:
      if (window != nullptr) return window->handle(msg, wparam, lparam);
      return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

LRESULT Win32Window::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_LBUTTONDOWN:
      client_.clicked();
      return 0;
    case WM_CHAR:
      char_typed(wparam, lparam);
      return 0;
    case WM_SIZE:
      if (wparam == SIZE_RESTORED) client_.resized(window_size(), sized_dpi_);
      return 0;
    case WM_GETDPISCALEDSIZE: {
      // Asked before a DPI change: the size the system then suggests is the one given here.
      if (sized_by_system()) return FALSE;
      auto* pending = reinterpret_cast<SIZE*>(lparam);
      client_.resized({pending->cx, pending->cy}, sized_dpi_);
      const Size size = client_.size_for_dpi(LOWORD(wparam));
      *pending = SIZE{size.width, size.height};
      return TRUE;
    }
    case WM_DPICHANGED: {
      // The suggested rectangle's place, and the size the user gave the window scaled from the
      // DPI it had then: a suggestion that scales the current size, where the window was not
      // asked, loses a pixel now and then and drifts from change to change.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      sized_dpi_ = LOWORD(wparam);
      const Size size = sized_by_system()
                            ? Size{suggested->right - suggested->left, suggested->bottom - suggested->top}
                            : client_.size_for_dpi(sized_dpi_);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, size.width, size.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      back_.release();
      ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    }
    case kMsgFrameReady: {
      const RECT picture = to_rect(client_.picture_rect(client_size(), dpi()));
      ::InvalidateRect(hwnd_, &picture, FALSE);
      return 0;
    }
    case kMsgStreamEnded:
      client_.stream_ended();
      back_.release();
      ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    default:
      return ::DefWindowProcW(hwnd_, msg, wparam, lparam);
  }
}

// TranslateMessage turns each key press that types a character into WM_CHAR, whose wParam is a
// UTF-16 unit: a character beyond the BMP comes as two messages, its high surrogate first. A
// surrogate without its other half types nothing. The low word of lParam counts the repeats of
// a held key that the message stands for.
void Win32Window::char_typed(WPARAM unit, LPARAM lparam) {
  const auto u = static_cast<char16_t>(unit);
  const char16_t high = std::exchange(high_surrogate_, 0);
  char32_t character = u;
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_surrogate_ = u;
    return;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    if (high == 0) return;
    character = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(u) - 0xDC00);
  }
  const int repeats = std::max(static_cast<int>(LOWORD(lparam)), 1);
  for (int i = 0; i < repeats; ++i) client_.key_typed(character);
}

void Win32Window::paint() {
  const ShownFrame frame = client_.take_frame();
  const auto start = std::chrono::steady_clock::now();
  PAINTSTRUCT ps;
  HDC hdc = ::BeginPaint(hwnd_, &ps);
  const Size size = client_size();
  if (hdc != nullptr && size.width > 0 && size.height > 0) {
    const int d = dpi();
    bool ready = back_.present && back_.width == size.width && back_.height == size.height;
    if (!ready) {
      HDC dc = ::CreateCompatibleDC(hdc);
      HBITMAP bitmap = dc != nullptr ? ::CreateCompatibleBitmap(hdc, size.width, size.height) : nullptr;
      back_.release();
      if (bitmap != nullptr) {
        back_ = BackBuffer{true, dc, bitmap, ::SelectObject(dc, bitmap), size.width, size.height};
        std::vector<DrawOp> ops;
        client_.decoration(size, d, ops);
        draw(back_.dc, ops);
        ready = true;
      } else if (dc != nullptr) {
        ::DeleteDC(dc);
      }
    }
    if (ready) {
      const Rect picture = client_.picture_rect(size, d);
      if (frame.bgra == nullptr) {
        std::vector<DrawOp> ops;
        client_.placeholder(picture, d, ops);
        draw(back_.dc, ops);
      } else {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWindowFrameSide;
        info.bmiHeader.biHeight = -kWindowFrameSide;  // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        ::SetStretchBltMode(back_.dc, COLORONCOLOR);
        ::StretchDIBits(back_.dc, picture.left, picture.top, picture.width(), picture.height(), 0, 0,
                        kWindowFrameSide, kWindowFrameSide, frame.bgra, &info, DIB_RGB_COLORS, SRCCOPY);
      }
      ::BitBlt(hdc, 0, 0, size.width, size.height, back_.dc, 0, 0, SRCCOPY);
      ::GdiFlush();
    }
  }
  ::EndPaint(hwnd_, &ps);
  client_.painted(std::chrono::steady_clock::now() - start);
}

}  // namespace

// GDI scales the picture (StretchDIBits) whatever the options say.
Result<std::unique_ptr<SessionWindow>> open_session_window(WindowClient& client, const WindowOptions&) {
  std::wstring class_name = to_utf16("TaloSessionWindow");
  const std::wstring title = to_utf16("Talo");
  // Per-monitor awareness, version 2 where the system has it, else version 1.
  if (::SetThreadDpiAwarenessContext(kPerMonitorV2) == nullptr) ::SetThreadDpiAwarenessContext(kPerMonitorV1);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HCURSOR arrow = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = Win32Window::window_proc;
  wc.hInstance = instance;
  wc.hCursor = arrow;
  // The program's own icon (resource 1, which the host and talo-trace carry) on the title bar
  // and the task bar; none where the program has none.
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = class_name.c_str();
  if (::RegisterClassW(&wc) == 0) return Error("RegisterClassW", last_system_error());

  auto window = std::make_unique<Win32Window>(client, instance, std::move(class_name));
  if (auto ok = window->create(title); !ok) return std::move(ok).error();
  return std::unique_ptr<SessionWindow>(std::move(window));
}

}  // namespace talo::platform
