// The manifest of one engine build: seven lines binding the executable by size and SHA-256
// digest to a protocol, a schema, a build letter and a target. Sealing writes and verification
// rebuilds it with the same function.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talo {

// Lines 1 to 5, without line feeds; they depend only on the build letter.
std::array<std::string, 5> manifest_header(std::string_view build);

// The whole manifest: the header lines, "size=" and "sha256=" lines, each ended by a line feed.
std::string manifest_text(std::string_view build, std::uint64_t size, std::string_view digest);

}  // namespace talo
