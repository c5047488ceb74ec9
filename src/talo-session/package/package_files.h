// Reading the files of an engine package: every file passes the same checks (a regular file,
// not a link or a directory, of a size within its limit) and is read within bounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "base/io.h"
#include "base/result.h"
#include "platform/file.h"
#include "platform/pinned_executable.h"

namespace talo {

inline constexpr std::uint64_t kMaxExecutableBytes = 1073741824;  // 1 GiB

// `dir`, the build letter as a subdirectory and `name`, joined with the platform's separator.
std::string package_file_path(std::string_view dir, std::string_view build, std::string_view name);

// Opens the regular file at `path` (a link is refused even when it points to a regular file)
// whose size is between 1 and `limit` bytes.
Result<platform::File> open_regular_file(const std::string& path, std::uint64_t limit);

// The whole content of a regular file of at most `limit` bytes.
Result<Bytes> read_small_file(const std::string& path, std::uint64_t limit);

struct FileDigest {
  std::uint64_t size = 0;  // bytes actually read
  std::string sha256;      // 64 lowercase hexadecimal digits
};

// Streams everything `in` holds through SHA-256, refusing more than 1 GiB.
Result<FileDigest> digest_stream(Reader& in);

// Streams a regular file of at most 1 GiB through SHA-256.
Result<FileDigest> digest_file(const std::string& path);

// The same, through a pinned copy of the file that is kept: the bytes digested are the bytes
// that a launch of `executable` runs, whatever happens to the file on disk meanwhile.
struct DigestedExecutable {
  platform::PinnedExecutable executable;
  FileDigest digest;
};
Result<DigestedExecutable> pin_and_digest(const std::string& path);

}  // namespace talo
