// How engine packages name the platform the programs are built for: the target line of a
// manifest, the engine executable's file name and the bytes its native executables start with,
// and the separator of the paths a package's files are named by.
#pragma once

#include <string_view>

namespace talo::platform {

#ifdef _WIN32
inline constexpr std::string_view kPackageTarget = "windows-x86_64";
inline constexpr std::string_view kEngineFileName = "talo-engine.exe";
inline constexpr std::string_view kExecutableMagic = "MZ";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kPackageTarget = "linux-x86_64";
inline constexpr std::string_view kEngineFileName = "talo-engine";
inline constexpr std::string_view kExecutableMagic = "\x7f" "ELF";
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace talo::platform
