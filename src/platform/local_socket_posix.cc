/*
 * Offers a control channel over a Unix stream socket, open only to processes of the same user.
 * LocalListener::listen checks the folder, clears a dead socket, binds and records the new file's
 * inode; accept then hands out connections as PipeEnd objects, and connect_local is the client
 * side. Both ends put the caller's patience on reads and writes. The recorded inode lets the
 * destructor unlink only the socket file this listener made.
 */
#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "platform/system_error.h"

namespace talo::platform {

namespace {

Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly shorter than sun_path, so the zeroed struct keeps a final NUL: with a 108-byte field,
  // 107 bytes is the longest path.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Error(format_text("chemin de contrôle trop long : {}", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

void set_patience(int fd, std::chrono::milliseconds patience) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(patience.count() / 1000);
  // The remainder in microseconds: 1500 ms gives 1 s and 500000 µs. A patience of 0 means waiting
  // without limit.
  tv.tv_usec = static_cast<suseconds_t>((patience.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<int> connected(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_system_error();
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EINTR) break;
  }
  // Taken before close, which may overwrite errno.
  auto error = last_system_error();
  ::close(fd);
  return error;
}

}  // namespace

// The -1 left in the source makes its destructor return at once, so the socket file survives the
// move.
LocalListener::LocalListener(LocalListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), inode_(o.inode_) {}

LocalListener& LocalListener::operator=(LocalListener&& o) noexcept {
  if (this != &o) {
    LocalListener gone(std::move(*this));  // closed, its socket removed, as this scope ends
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    inode_ = o.inode_;
  }
  return *this;
}

LocalListener::~LocalListener() {
  if (fd_ < 0) return;
  struct stat st {};
  // Another listener may have replaced the file since; a different inode leaves it alone.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) ::unlink(path_.c_str());
  ::close(fd_);
}

Result<LocalListener> LocalListener::listen(const std::string& path) {
  auto address = address_of(path);
  if (!address) return std::move(address).error();
  // The folder: this user's, and written by nobody else.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "ctl.sock" has no parent, so the current folder is checked.
  if (parent.empty()) parent = std::filesystem::path(".");
  const std::string folder = parent.string();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return Error(format_text("dossier de contrôle : {}", folder), last_system_error());
  // Mode 0755 passes, 0775 is refused.
  if (!S_ISDIR(dir.st_mode) || dir.st_uid != ::getuid() || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(format_text("dossier de contrôle ouvert à d'autres : {}", folder));
  }
  // Something at the path: a session that answers there keeps it; a socket nobody answers on
  // any more is replaced; anything else stays, and the bind below says why.
  struct stat there {};
  if (::lstat(path.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) {
    if (auto live = connected(*address)) {
      ::close(*live);
      return Error(format_text("une session écoute déjà sur {}", path));
    }
    ::unlink(path.c_str());
  }
  LocalListener listener;
  listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) return last_system_error();
  // Made 0600 from the start: the umask covers the bind, which creates the socket file.
  const mode_t mask = ::umask(0177);
  const int bound = ::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  // Saved at once, as the calls before its use may change errno.
  const int bind_error = errno;
  ::umask(mask);
  // With fd_ back at -1 the destructor neither closes again nor unlinks.
  if (bound != 0) {
    ::close(std::exchange(listener.fd_, -1));
    return Error(format_text("écoute sur {}", path), system_error(bind_error));
  }
  struct stat made {};
  ::lstat(path.c_str(), &made);
  listener.path_ = path;
  listener.inode_ = made.st_ino;
  // path_ and inode_ are already set, so a failure here makes the destructor remove the new socket
  // file.
  if (::listen(listener.fd_, 8) != 0) return Error(format_text("écoute sur {}", path), last_system_error());
  return listener;
}

Result<PipeEnd> LocalListener::accept(std::chrono::milliseconds patience) {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return last_system_error();
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's uid; a connection from another user is dropped and the wait
    // goes on.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    set_patience(fd, patience);
    return PipeEnd(fd);
  }
}

void LocalListener::stop() {
  // On Linux this wakes a blocked accept with an error. The descriptor stays open until
  // destruction, so its number cannot be reused meanwhile.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<PipeEnd> connect_local(const std::string& path, std::chrono::milliseconds patience) {
  auto address = address_of(path);
  if (!address) return std::move(address).error();
  auto fd = connected(*address);
  if (!fd) return Error(format_text("pas de session sur {}", path), std::move(fd).error());
  // Set after connecting, so it limits reads and writes, not the connect itself.
  set_patience(*fd, patience);
  return PipeEnd(*fd);
}

}  // namespace talo::platform
