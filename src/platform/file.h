// Files of the engine package: examining a path without following links, opening a file for
// reading as an owned handle, and writing a whole file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/result.h"
#include "platform/pipe.h"

namespace talo::platform {

// What a directory entry is. A symbolic link (or, on Windows, a name-surrogate reparse point)
// is a link whatever it points to.
enum class FileKind { Regular, Directory, Link, Other };

// Identifies a file on its volume: two names with the same identity are the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  FileIdentity identity;
  std::uint64_t size = 0;
};

// The metadata of the entry at `path` itself, never of what a link points to.
Result<FileInfo> examine_path(const std::string& path);

// Whether opening a path follows a link there or refuses it.
enum class LinkPolicy { Follow, Refuse };

// Whether opening a path waits where a special file makes it wait (a FIFO until a writer comes),
// or never does, so that what was opened can be looked at and refused (POSIX; Windows never
// waits to open).
enum class OpenWait { Wait, Never };

// An open file, owned: closed when dropped. Reads are unbuffered, interrupted calls retried.
class File final : public Reader {
 public:
  File() = default;
  explicit File(NativeHandle h) : h_(h) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Opens `path` for reading; by default a link in place of the file itself is refused, not
  // followed, and the opening never waits. The handle is not inherited by child processes.
  static Result<File> open_for_reading(const std::string& path, LinkPolicy links = LinkPolicy::Refuse,
                                       OpenWait wait = OpenWait::Never);

  // The metadata of the open file.
  Result<FileInfo> info() const;

  bool is_open() const { return h_.is_open(); }
  NativeHandle native() const { return h_.get(); }
  NativeHandle release() { return h_.release(); }
  void close() { h_.close(); }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  OwnedHandle h_;
};

// Whether the system lets this process start a program from the open file: on POSIX its
// execute permission for the effective user and a mount that allows execution (`noexec` refuses
// it), refused with the error that starting it from its name would give. Windows: always, the
// launch itself checks.
Status may_execute(const File& file);

// A file written in place of `path` without ever opening what is there: created new beside
// `path` (in the same folder, so never through a link, never an existing file), on Linux
// without a name until it is whole where the file system allows it (a process killed
// meanwhile leaves nothing), elsewhere under a name of its own, then given a name of its own
// and renamed to `path` once whole. Whoever opens `path` finds what was there before or
// the whole new file, never a part of it; a link at `path` is replaced, not followed. Dropped
// before it is put in place, the new file is removed.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(ReplacingFile&& other) noexcept
      : h_(std::move(other.h_)), temp_path_(std::exchange(other.temp_path_, {})), path_(std::move(other.path_)) {}
  ReplacingFile& operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
      remove();
      h_ = std::move(other.h_);
      temp_path_ = std::exchange(other.temp_path_, {});
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~ReplacingFile() { remove(); }

  // Creates the new file beside `path` (readable by everyone, writable by the owner): fails
  // where the folder is missing or cannot be written.
  static Result<ReplacingFile> create(const std::string& path);

  Status write(std::span<const std::uint8_t> bytes);
  // Closes the new file and renames it to the path given at its creation; removed on failure.
  Status put_in_place();

 private:
  void remove();

  OwnedHandle h_;
  std::string temp_path_;  // empty once put in place or removed
  std::string path_;
};

// Creates the file at `path`, or truncates it, and writes `bytes` as its whole content
// (created readable by everyone, writable by the owner).
Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, LinkPolicy links);

}  // namespace talo::platform
