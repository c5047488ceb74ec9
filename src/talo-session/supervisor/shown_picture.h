// What the session gives its window for each picture shown: the pixels and the sequence number
// of the state they show, so that the window can say when that picture reached the screen.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace talo {

struct ShownPicture {
  ShownPicture() = default;
  // A picture given without its state's number shows it as 0.
  ShownPicture(std::vector<std::uint8_t> pixels) : rgba(std::move(pixels)) {}  // NOLINT: implicit on purpose
  ShownPicture(std::uint64_t state_seq, std::vector<std::uint8_t> pixels) : seq(state_seq), rgba(std::move(pixels)) {}

  std::uint64_t seq = 0;
  std::vector<std::uint8_t> rgba;  // one 65536-byte RGBA picture
};

}  // namespace talo
