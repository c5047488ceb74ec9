// Text at the Win32 boundary: the program's UTF-8 strings become UTF-16 for the wide calls, and
// what those calls return becomes UTF-8 again. Used by the _win32.cc files only.
#pragma once

#include <string>
#include <string_view>

namespace talo::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_utf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace talo::platform
