// The order of a picture's bytes for the screen: the engines' RGBA becomes the BGRA that the
// windows' images take, red and blue changing places, green and alpha where they are.
#pragma once

#include <cstdint>

namespace talo {

// Converts one picture of kPictureBytes from `from` into `to`, which may be `from` itself.
void rgba_to_bgra(const std::uint8_t* from, std::uint8_t* to);

}  // namespace talo
