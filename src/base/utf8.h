// UTF-8 validation with the exact error texts of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace talo {

struct Utf8Error {
  std::size_t valid_up_to;  // offset of the first byte of the first bad sequence
  // Length (1 to 3) of the maximal valid prefix of the bad sequence; absent when the input
  // ends inside an otherwise valid sequence.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
  std::string text() const;
  Error to_error() const { return Error(text()); }
};

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);

}  // namespace talo
