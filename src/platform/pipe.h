// One end of a pipe (or a standard stream) owned as a native handle: a Reader and a Writer
// over it, unbuffered, interrupted calls retried.
#pragma once

#include <cstdint>

#include "base/io.h"
#include "platform/owned_handle.h"

namespace talo::platform {

class PipeEnd final : public Reader, public Writer {
 public:
  PipeEnd() = default;
  explicit PipeEnd(NativeHandle h) : h_(h) {}
  PipeEnd(PipeEnd&&) noexcept = default;
  PipeEnd& operator=(PipeEnd&&) noexcept = default;

  // The process's standard input and output.
  static PipeEnd standard_input();
  static PipeEnd standard_output();

  bool is_open() const { return h_.is_open(); }
  NativeHandle native() const { return h_.get(); }
  NativeHandle release() { return h_.release(); }
  void close() { h_.close(); }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  // Windows: yes. Wine, which the Windows build is tested under, loses a frame's end when its
  // body is read in two parts (its pipe server reports a partial write and the writer dies).
  bool reads_whole_bodies() const override;
  Result<std::size_t> write(std::span<const std::uint8_t> buf) override;
  // Writes all of `buf` if the pipe can take it at once without waiting, and otherwise nothing:
  // false when it has no room for it or cannot tell. POSIX: messages of at most PIPE_BUF bytes,
  // which the pipe takes whole: one write the kernel refuses rather than wait, or where it cannot
  // refuse one, when the free room holds them with a page to spare. Windows: never.
  Result<bool> write_whole_if_room(std::span<const std::uint8_t> buf);
  // POSIX: one writev call. Windows pipes have no gathered write: one WriteFile for the first
  // piece that is not empty.
  Result<std::size_t> write_gathered(std::span<const std::span<const std::uint8_t>> pieces) override;
  bool gathers() const override;

 private:
  OwnedHandle h_;
};

struct PipePair {
  PipeEnd read_end;
  PipeEnd write_end;
};

// A new anonymous pipe whose ends are not passed on to child processes.
Result<PipePair> create_pipe();

}  // namespace talo::platform
