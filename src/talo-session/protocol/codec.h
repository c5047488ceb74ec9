// The byte layout of a message body, the decoder's checks, and the text form of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/coding.h"
#include "base/result.h"
#include "talo-session/protocol/message.h"

namespace talo {

// Size of the state block inside Frame and Snapshot bodies.
inline constexpr std::size_t kStateBytes = 51;
// Size of the length prefix in front of every body on a stream.
inline constexpr std::size_t kPrefixBytes = 4;
// A Frame body: its tag, the state block, then the picture.
inline constexpr std::uint8_t kFrameTag = 2;
inline constexpr std::size_t kFrameHeadBytes = 1 + kStateBytes;
inline constexpr std::size_t kFrameBodyBytes = kFrameHeadBytes + kPictureBytes;

// The whole frame of `m`: the 4-byte body length, then the body. Checks no limit: an
// oversized build or a picture of the wrong size is written as it is.
Bytes encode_message(const Message& m);
// The same frame written into `out` (cleared first), so that a caller can reuse one buffer.
void encode_message_into(Bytes& out, const Message& m);

// Decodes exactly one body (tag byte first, no prefix).
Result<Message> decode_message(std::span<const std::uint8_t> body);

// What goes on the wire in front of a frame's pixels: prefix, tag and state block, written into
// `out` (cleared first). The pixels follow as they are, so they need not be copied behind it.
void encode_frame_head(Bytes& out, const Frame& f);
// The Frame whose body starts with `head` (kFrameHeadBytes bytes, the Frame tag first) and ends
// with the picture `rgba` (kPictureBytes bytes), read apart so that the picture lands in a
// buffer of its own; the same checks and errors as decode_message on the whole body.
Result<Message> decode_frame(std::span<const std::uint8_t> head, Bytes rgba);

// Appends the 51-byte block of `s`.
void encode_state(Bytes& out, const State& s);
// Reads one state block, advancing the cursor over what it consumed.
Result<State> decode_state(ByteCursor& in);

// The text form, as quoted inside error messages.
std::string debug_text(const Message& m);
std::string debug_text(const State& s);
std::string debug_text(const Event& e);

}  // namespace talo
