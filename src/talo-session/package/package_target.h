// The platform the host is built for, as the engine package names it: the target line of
// the manifest, the engine executable's file name, how a native executable starts and the path
// separator (from the platform),
// and the names of the files that seal an engine.
#pragma once

#include <string_view>

#include "platform/package_names.h"

namespace talo {

using platform::kEngineFileName;
using platform::kExecutableMagic;
using platform::kPackageTarget;
using platform::kPathSeparator;

inline constexpr std::string_view kManifestFileName = "talo-engine.manifest";
inline constexpr std::string_view kSignatureFileName = "talo-engine.sig";

}  // namespace talo
