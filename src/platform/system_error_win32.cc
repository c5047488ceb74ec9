#include "platform/system_error.h"

#include <windows.h>

#include <cstring>

#include "base/format.h"
#include "platform/utf16_win32.h"

namespace talo::platform {

Error system_error(int code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n != 0) {
    std::wstring_view wide(text, n);
    // The system's messages end with a line break.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.remove_suffix(1);
    message = to_utf8(wide);
    ::LocalFree(text);
  } else {
    message = format_text("Unknown error {}", code);
  }
  return Error(format_text("{} (os error {})", message, code));
}

Error last_system_error() { return system_error(static_cast<int>(::GetLastError())); }

Error c_runtime_error(int code) {
  // The C runtime's messages are in the ANSI code page; those of the standard error numbers are
  // plain ASCII.
  return Error(format_text("{} (os error {})", std::strerror(code), code));
}

}  // namespace talo::platform
