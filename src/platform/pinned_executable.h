// An engine executable held so that the process started from it runs exactly the bytes that
// were read through it, whoever else can write to the file on disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/io.h"
#include "base/result.h"
#include "platform/file.h"

namespace talo::platform {

// Linux: the file's bytes are copied, inside the kernel, into an anonymous in-memory file that
// is then sealed against writing, growing and shrinking; reads and the launch use that copy, so
// the host's own memory stays small whatever the executable's size.
// Windows: the file is copied, while nobody may write it, into a new file of the host's own in
// a folder that only the host's user can write to, and that copy is then held sharing reading
// only, so that nobody can write, rename or delete it; reads and the launch use that copy, which
// is removed once the last handle on it (the pin's, the started process's) is closed.
class PinnedExecutable final : public Reader {
 public:
  PinnedExecutable() = default;
  PinnedExecutable(PinnedExecutable&&) noexcept = default;
  PinnedExecutable& operator=(PinnedExecutable&&) noexcept = default;

  // Pins `file` (opened for reading, nothing read from it yet; `path` is its name, for errors).
  // At most `limit` + 1 bytes are taken, so that a file grown past `limit` still shows it. The
  // file is closed once copied. A file that someone holds open for writing is refused on
  // Windows ("fichier ouvert par un autre programme : PATH", the system's error as the cause);
  // a kernel that refuses to run in-memory files is refused on Linux.
  static Result<PinnedExecutable> pin(File file, std::uint64_t limit, const std::string& path);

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
