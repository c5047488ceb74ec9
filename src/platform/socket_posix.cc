/*
 * Implements loopback TCP over blocking POSIX sockets, returning failures as error values.
 * Connecting and listening both start from a close-on-exec descriptor that a Socket owns at once,
 * so every early return closes it. Two helpers translate between SocketAddress and sockaddr_in, so
 * the byte order is dealt with only there. Reads, writes and accepts start again when a signal
 * interrupts them, while an interrupted connect is waited for instead.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace talo::platform {

namespace {

// Connections the kernel may complete and queue before accept() takes them.
constexpr int kBacklog = 16;

sockaddr_in to_native(const SocketAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  // The four bytes are already in network order, 127 first for loopback, so they are copied
  // unchanged; only the port needs htons.
  std::memcpy(&sa.sin_addr.s_addr, a.ip.data(), a.ip.size());
  return sa;
}

SocketAddress from_native(const sockaddr_in& sa) {
  SocketAddress a;
  std::memcpy(a.ip.data(), &sa.sin_addr.s_addr, a.ip.size());
  a.port = ntohs(sa.sin_port);
  return a;
}

Result<Socket> new_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_system_error();
  return Socket(fd);
}

Status set_option(int fd, int level, int name, const void* value, socklen_t size) {
  if (::setsockopt(fd, level, name, value, size) != 0) return last_system_error();
  return {};
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this test a self-move would close the very descriptor it is to keep.
  if (this != &o) {
    close();
    h_ = o.release();
  }
  return *this;
}

Result<Socket> Socket::connect(const SocketAddress& to) {
  auto s = new_tcp_socket();
  if (!s) return s;
  const sockaddr_in sa = to_native(to);
  // An interrupted connect goes on in the background: wait for it like a non-blocking one.
  if (::connect(s->h_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINTR) return last_system_error();
    // The socket turns writable when the attempt ends, whether it succeeded or failed; SO_ERROR
    // then tells which. The wait itself has no time limit.
    pollfd done{s->h_, POLLOUT, 0};
    while (::poll(&done, 1, -1) < 0) {
      if (errno != EINTR) return last_system_error();
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s->h_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_system_error();
    if (err != 0) return system_error(err);
  }
  return s;
}

Result<SocketAddress> Socket::local_address() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(h_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_system_error();
  return from_native(sa);
}

Status Socket::set_nodelay() {
  const int on = 1;
  return set_option(h_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // tv_usec must stay below a million, so only the remainder goes there: 1500 ms becomes 1 s and
  // 500000 us. A timeout of 0 means no limit to the kernel.
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  return set_option(h_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Status Socket::shutdown_both() {
  if (::shutdown(h_, SHUT_RDWR) != 0) return last_system_error();
  return {};
}

SocketHandle Socket::release() {
  SocketHandle h = h_;
  // The emptied object's destructor then closes nothing, so a move leaves one owner.
  h_ = kNoSocket;
  return h;
}

void Socket::close() {
  if (h_ != kNoSocket) {
    // A close interrupted by a signal has still released the descriptor on Linux: no retry.
    ::close(h_);
    h_ = kNoSocket;
  }
}

Result<std::size_t> Socket::read(std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::recv(h_, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Result<std::size_t> Socket::write(std::span<const std::uint8_t> buf) {
  for (;;) {
    // The kernel may take only part of `buf`; the count returned tells the caller where to go on.
    ssize_t n = ::send(h_, buf.data(), buf.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Result<Listener> Listener::bind_loopback() {
  auto s = new_tcp_socket();
  if (!s) return std::move(s).error();
  // Port 0 has bind pick a free port, which local_address() reads back afterwards.
  const sockaddr_in sa = to_native(SocketAddress{{127, 0, 0, 1}, 0});
  if (::bind(s->native(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return last_system_error();
  if (::listen(s->native(), kBacklog) != 0) return last_system_error();
  return Listener(std::move(*s));
}

Result<AcceptedSocket> Listener::accept() {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // An accepted descriptor does not inherit the listener's close-on-exec flag. Setting it in the
    // same call leaves no moment in which a process started by another thread could inherit the
    // descriptor.
    int fd = ::accept4(s_.native(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd >= 0) return AcceptedSocket{Socket(fd), from_native(sa)};
    if (errno != EINTR) return last_system_error();
  }
}

}  // namespace talo::platform
