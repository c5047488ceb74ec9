// What the readiness check and the fallback's watch compare: two engines' states and pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talo-session/protocol/message.h"

namespace talo {

// The text of an engine, named by `letter`, found in another state than the one it was
// compared with: the reference's state first.
std::string divergence(std::string_view letter, const State& reference, const State& diverged);

// Whether a picture is empty or of one colour: fewer than 4 bytes, or every whole 4-byte pixel
// equal to the first.
bool picture_is_blank(const std::vector<std::uint8_t>& rgba);

// The pixels that differ between two pictures; pixels that one has and the other lacks differ too.
std::uint64_t differing_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace talo
