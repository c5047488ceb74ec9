#include "platform/system_path_win32.h"

#include <windows.h>

#include "platform/utf16_win32.h"

namespace talo::platform {

namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::wstring system_path(std::string_view path) {
  std::wstring wide = to_utf16(path);
  if (wide.empty() || starts_with(wide, LR"(\\?\)") || starts_with(wide, LR"(\\.\)")) return wide;
  // The system takes a path in the extended form as it is, so it is made whole here first.
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // Left as given when it cannot be made whole: the call that uses it reports why.
    if (n == 0) return wide;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // A device ("NUL", "CON", "COM1") is made whole as "\\.\NUL": already a form the calls take.
  if (starts_with(full, LR"(\\.\)") || starts_with(full, LR"(\\?\)")) return full;
  if (starts_with(full, LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace talo::platform
