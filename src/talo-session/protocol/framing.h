// Message bodies on a byte stream: each one preceded by its length as 4 little-endian bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/buffer_pool.h"
#include "base/coding.h"
#include "base/io.h"
#include "base/result.h"
#include "talo-session/protocol/message.h"

namespace talo {

// The largest body length accepted on a stream (65536 + 256).
inline constexpr std::uint32_t kMaxBodyBytes = 65792;

// An 8192-byte read buffer over a stream, as the engine puts on its standard input. A request
// of at least the buffer's size that finds the buffer empty goes straight to the stream.
class BufferedReader final : public Reader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(Reader& inner) : inner_(inner) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;

  // The next n bytes straight from the buffer, advancing past them, when it already holds all
  // of them; an empty span otherwise. The bytes stay valid until the next call on this reader.
  std::span<const std::uint8_t> take_buffered(std::size_t n);

 private:
  Reader& inner_;
  std::array<std::uint8_t, kCapacity> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Reads one message: nullopt when the stream ends between messages or inside a length
// prefix. Errors: a refused length, "message interrompu" around a failure inside the body,
// the codec's error, or the stream's own error.
Result<std::optional<Message>> read_message(Reader& in);
// The same, taking prefix and body straight from the buffer when it holds them.
Result<std::optional<Message>> read_message(BufferedReader& in);
// The same, reading a frame's picture into a buffer taken from `pictures` (a spare one, whose
// bytes the read overwrites, where the pool holds one).
Result<std::optional<Message>> read_message(Reader& in, BufferPool& pictures);

// Writes one message: its prefix and body as one buffer, or, for a frame, its head and its
// picture gathered in one write where the stream allows it. The streams are unbuffered, so
// each message has reached the stream when this returns.
Status write_message(Writer& out, const Message& m);
// The same, encoding into `scratch` so that repeated writes reuse one buffer.
Status write_message(Writer& out, const Message& m, Bytes& scratch);

}  // namespace talo
