#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "platform/system_error.h"

namespace talo::platform {

FileWatch::FileWatch(FileWatch&& o) noexcept
    : watch_(std::exchange(o.watch_, -1)), wake_(std::exchange(o.wake_, -1)), name_(std::move(o.name_)) {}

FileWatch& FileWatch::operator=(FileWatch&& o) noexcept {
  if (this != &o) {
    FileWatch gone(std::move(*this));
    watch_ = std::exchange(o.watch_, -1);
    wake_ = std::exchange(o.wake_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

FileWatch::~FileWatch() {
  if (watch_ >= 0) ::close(watch_);
  if (wake_ >= 0) ::close(wake_);
}

Result<FileWatch> FileWatch::start(const std::string& path) {
  const std::filesystem::path file(path);
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = std::filesystem::path(".");
  FileWatch watch;
  watch.name_ = file.filename().string();
  watch.watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch.watch_ < 0) return Error(format_text("suivi de {}", path), last_system_error());
  watch.wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch.wake_ < 0) return Error(format_text("suivi de {}", path), last_system_error());
  if (::inotify_add_watch(watch.watch_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    return Error(format_text("suivi de {}", path), last_system_error());
  }
  return watch;
}

Result<bool> FileWatch::wait() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd fds[2] = {{watch_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    if (fds[1].revents != 0) return false;
    const ssize_t got = ::read(watch_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return last_system_error();
    }
    bool written = false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      if (event->len > 0 && name_ == event->name) written = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (written) return true;
  }
}

void FileWatch::stop() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

}  // namespace talo::platform
