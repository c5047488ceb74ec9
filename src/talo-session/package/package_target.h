// The platform the host is built for, as the engine package names it: the target line of
// the manifest, the engine executable's file name and the path separator.
#pragma once

#include <string_view>

namespace talo {

#ifdef _WIN32
inline constexpr std::string_view kPackageTarget = "windows-x86_64";
inline constexpr std::string_view kEngineFileName = "talo-engine.exe";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kPackageTarget = "linux-x86_64";
inline constexpr std::string_view kEngineFileName = "talo-engine";
inline constexpr char kPathSeparator = '/';
#endif

inline constexpr std::string_view kManifestFileName = "talo-engine.manifest";
inline constexpr std::string_view kSignatureFileName = "talo-engine.sig";

}  // namespace talo
