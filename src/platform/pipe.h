// One end of a pipe (or a standard stream) owned as a native handle: a Reader and a Writer
// over it, unbuffered, interrupted calls retried.
#pragma once

#include <cstdint>

#include "base/io.h"

namespace talo::platform {

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

class PipeEnd final : public Reader, public Writer {
 public:
  PipeEnd() = default;
  explicit PipeEnd(NativeHandle h) : h_(h) {}
  PipeEnd(PipeEnd&& o) noexcept : h_(o.release()) {}
  PipeEnd& operator=(PipeEnd&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.release();
    }
    return *this;
  }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() override { close(); }

  // The process's standard input and output.
  static PipeEnd standard_input();
  static PipeEnd standard_output();

  bool is_open() const;
  NativeHandle native() const { return h_; }
  NativeHandle release();
  void close();

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<std::size_t> write(std::span<const std::uint8_t> buf) override;

 private:
#ifdef _WIN32
  NativeHandle h_ = nullptr;
#else
  NativeHandle h_ = -1;
#endif
};

struct PipePair {
  PipeEnd read_end;
  PipeEnd write_end;
};

// A new anonymous pipe whose ends are not passed on to child processes.
Result<PipePair> create_pipe();

}  // namespace talo::platform
