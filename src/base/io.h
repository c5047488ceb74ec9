// Byte streams as the protocol and the authority see them: something to read from and
// something to write to. The platform's pipes and sockets implement these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace talo {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte into `buf` (non-empty), or returns 0 at the end of the stream.
  // Interrupted calls are retried by the implementation.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // Whether a message's body must be read in one request rather than in parts.
  virtual bool reads_whole_bodies() const { return false; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes some of `buf` and returns how much; 0 means the stream accepted nothing.
  virtual Result<std::size_t> write(std::span<const std::uint8_t> buf) = 0;
  // Writes some of `pieces`, in order, as if they were one buffer, and returns how much; a stream
  // that can take them in one call (a POSIX pipe) overrides this and `gathers`, the others write
  // the first piece that is not empty.
  virtual Result<std::size_t> write_gathered(std::span<const std::span<const std::uint8_t>> pieces);
  // Whether write_gathered takes several pieces in one call.
  virtual bool gathers() const { return false; }
};

// Outcome of read_exact: how many bytes arrived before the end of the stream (all of them
// when the stream did not end).
Result<std::size_t> read_up_to(Reader& in, std::span<std::uint8_t> buf);
// Fills `buf` completely; a premature end is the error "failed to fill whole buffer".
Status read_exact(Reader& in, std::span<std::uint8_t> buf);
// Reads until the end of the stream.
Result<std::vector<std::uint8_t>> read_to_end(Reader& in);
// Writes all of `buf`; a write that accepts nothing is "failed to write whole buffer".
Status write_all(Writer& out, std::span<const std::uint8_t> buf);
// Writes all of `first` and then all of `second`, gathered where the stream allows it: a
// message's header and its payload leave in one call, without being copied together.
Status write_all(Writer& out, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

}  // namespace talo
