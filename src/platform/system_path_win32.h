// Paths at the Win32 file calls: a UTF-8 path as the program holds it becomes the extended form
// ("\\?\C:\…", "\\?\UNC\server\share\…") that the wide calls accept past 260 characters whatever
// the system's long-path setting. Used by the _win32.cc files only.
#pragma once

#include <string>
#include <string_view>

namespace talo::platform {

// `path` made absolute against the current directory and normalised as the system does it
// ("/" becomes "\", "." and ".." are resolved), then given the extended prefix. A path that
// has a "\\?\" or "\\.\" prefix already is only converted, and so is a device name ("NUL",
// "CON"), which the system makes "\\.\NUL"; an empty path stays empty.
std::wstring system_path(std::string_view path);

}  // namespace talo::platform
