// An engine executable held so that the process started from it runs exactly the bytes that
// were read through it, whoever else can write to the file on disk.
#pragma once

#include <cstdint>
#include <span>

#include "base/io.h"
#include "base/result.h"
#include "platform/file.h"

namespace talo::platform {

// Linux: the file's bytes are copied, inside the kernel, into an anonymous in-memory file that
// is then sealed against writing, growing and shrinking; reads and the launch use that copy, so
// the host's own memory stays small whatever the executable's size.
// Windows: the file itself is reopened sharing reading only, so that until this is dropped
// nobody can write, rename or delete it; reads and the launch (by its path) use that file.
class PinnedExecutable final : public Reader {
 public:
  PinnedExecutable() = default;
  PinnedExecutable(PinnedExecutable&&) noexcept = default;
  PinnedExecutable& operator=(PinnedExecutable&&) noexcept = default;

  // Pins `file` (opened for reading, nothing read from it yet). At most `limit` + 1 bytes are
  // taken, so that a file grown past `limit` still shows it. The file is closed on Linux once
  // copied. A file that someone holds open for writing is refused on Windows with the system's
  // error; a kernel that refuses to run in-memory files is refused on Linux.
  static Result<PinnedExecutable> pin(File file, std::uint64_t limit);

  // Reads the pinned bytes in order, from the first one on.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = read_at(position_, buf);
    if (n) position_ += *n;
    return n;
  }
  // Reads the pinned bytes from `offset` on, whatever has been read before; 0 past the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const;

  // What Process::spawn starts.
  NativeHandle native() const { return file_.native(); }

 private:
  explicit PinnedExecutable(File file) : file_(std::move(file)) {}
  File file_;
  std::uint64_t position_ = 0;
};

}  // namespace talo::platform
