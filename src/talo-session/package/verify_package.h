// Verification of one engine build of a package against the public key, before every launch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/pinned_executable.h"

namespace talo {

// The longest public key accepted, in bytes.
inline constexpr std::size_t kMaxPublicKeyBytes = 1024;

// The executable that passed verification, pinned: the launch starts `executable`, so the
// bytes that were digested are the bytes that run. `path` names it for the system.
struct VerifiedEngine {
  std::string path;
  platform::PinnedExecutable executable;
  std::string sha256;  // of the executable, as the manifest gives it
};

// Checks the key, the manifest's signature, its header and then the executable against it.
Result<VerifiedEngine> verify_package(std::string_view package_dir, std::string_view build,
                                      std::span<const std::uint8_t> public_key);

}  // namespace talo
