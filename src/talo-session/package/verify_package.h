// Verification of one engine build of a package against the public key, before every launch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace talo {

// The executable that passed verification, still open: the launch starts this very file,
// so the bytes that were digested are the bytes that run.
struct VerifiedEngine {
  std::string path;
  platform::File executable;
};

// Checks the key, the manifest's signature, its header and then the executable against it.
Result<VerifiedEngine> verify_package(std::string_view package_dir, std::string_view build,
                                      std::span<const std::uint8_t> public_key);

}  // namespace talo
