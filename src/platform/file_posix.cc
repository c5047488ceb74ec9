#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/descriptor_posix.h"
#include "platform/system_error.h"

namespace talo::platform {

namespace {

FileInfo from_stat(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::Link;
  }
  info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

}  // namespace

Result<FileInfo> examine_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return last_system_error();
  return from_stat(st);
}

Result<File> File::open_for_reading(const std::string& path, LinkPolicy links, OpenWait wait) {
  // Without waiting, a FIFO opens at once instead of when a writer comes; a regular file reads
  // the same with O_NONBLOCK as without.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0) |
                    (wait == OpenWait::Never ? O_NONBLOCK : 0);
  for (;;) {
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return last_system_error();
  }
}

Result<FileInfo> File::info() const {
  struct stat st;
  if (::fstat(h_.get(), &st) != 0) return last_system_error();
  return from_stat(st);
}

Result<std::size_t> File::read(std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::read(h_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Status may_execute(const File& file) {
  if (::faccessat(file.native(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_system_error();
  // A kernel before 5.8 cannot be asked about a descriptor: asked about its name in /proc.
  const std::string name = "/proc/self/fd/" + std::to_string(file.native());
  if (::access(name.c_str(), X_OK) == 0) return {};
  return last_system_error();
}

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, LinkPolicy links) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (links == LinkPolicy::Refuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_system_error();
  File file(fd);
  if (auto written = write_all_to(fd, bytes); !written) return written;
  // A failing close can be the first report of a write that did not reach the disk.
  if (::close(file.release()) != 0 && errno != EINTR) return last_system_error();
  return {};
}

}  // namespace talo::platform

namespace talo::platform {

namespace {

// The name of this process's own beside `path` for attempt `attempt`: a file left there by
// another run is never opened, the next number is tried.
std::string temp_name(const std::string& path, int attempt) {
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// Makes the first free name beside `path` with `make` (0 or -1 with errno; EEXIST: taken).
template <class Make>
Result<std::string> first_free_name(const std::string& path, Make make) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = temp_name(path, attempt);
    if (make(temp) == 0) return temp;
    if (errno == EINTR) continue;
    if (errno != EEXIST || attempt == 99) return last_system_error();
  }
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  ReplacingFile file;
  file.path_ = path;
  // Without a name until it is whole, where the folder's file system allows it: a process killed
  // while it writes leaves nothing behind.
  const std::string folder = folder_of(path);
  const int anonymous = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (anonymous >= 0) {
    file.h_ = OwnedHandle(anonymous);
    return file;
  }
  // Kept unless the file system or the kernel has no such files: then a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_system_error();
  int fd = -1;
  auto named = first_free_name(path, [&](const std::string& temp) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    return fd >= 0 ? 0 : -1;
  });
  if (!named) return std::move(named).error();
  file.h_ = OwnedHandle(fd);
  file.temp_path_ = std::move(*named);
  return file;
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) { return write_all_to(h_.get(), bytes); }

Status ReplacingFile::put_in_place() {
  if (temp_path_.empty()) {
    // The file without a name gets one beside the path, then is renamed as a named one is.
    const std::string self = "/proc/self/fd/" + std::to_string(h_.get());
    auto named = first_free_name(path_, [&](const std::string& temp) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (!named) {
      remove();
      return std::move(named).error();
    }
    temp_path_ = std::move(*named);
  }
  // A failing close can be the first report of a write that did not reach the disk.
  if (::close(h_.release()) != 0 && errno != EINTR) {
    Error failed = last_system_error();
    remove();
    return failed;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    Error failed = last_system_error();
    remove();
    return failed;
  }
  temp_path_.clear();
  return {};
}

void ReplacingFile::remove() {
  h_.close();
  if (temp_path_.empty()) return;
  ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace talo::platform
