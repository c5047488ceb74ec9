#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/system_error.h"

namespace talo::platform {

namespace {

constexpr int kBacklog = 16;

Error last_socket_error() { return system_error(::WSAGetLastError()); }

// Winsock is started once for the process, by the first socket, and stays up until it exits.
Status start_winsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return system_error(started);
  return {};
}

sockaddr_in to_native(const SocketAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(a.port);
  std::memcpy(&sa.sin_addr.s_addr, a.ip.data(), a.ip.size());
  return sa;
}

SocketAddress from_native(const sockaddr_in& sa) {
  SocketAddress a;
  std::memcpy(a.ip.data(), &sa.sin_addr.s_addr, a.ip.size());
  a.port = ::ntohs(sa.sin_port);
  return a;
}

// Not inheritable, so that no engine process holds it.
Status keep_from_children(SOCKET s) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) return last_system_error();
  return {};
}

Result<Socket> new_tcp_socket() {
  if (auto ok = start_winsock(); !ok) return std::move(ok).error();
  // Overlapped, as the receive time-out requires of a socket made by WSASocketW.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_socket_error();
  Socket socket(s);
  if (auto ok = keep_from_children(s); !ok) return std::move(ok).error();
  return socket;
}

Status set_option(SocketHandle s, int level, int name, const void* value, int size) {
  if (::setsockopt(s, level, name, static_cast<const char*>(value), size) != 0) return last_socket_error();
  return {};
}

int transfer_size(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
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
  if (::connect(s->h_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return last_socket_error();
  return s;
}

Result<SocketAddress> Socket::local_address() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(h_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_socket_error();
  return from_native(sa);
}

Status Socket::set_nodelay() {
  const BOOL on = TRUE;
  return set_option(h_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  const DWORD ms = static_cast<DWORD>(timeout.count());
  return set_option(h_, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

Status Socket::shutdown_both() {
  if (::shutdown(h_, SD_BOTH) != 0) return last_socket_error();
  return {};
}

SocketHandle Socket::release() {
  SocketHandle h = h_;
  h_ = kNoSocket;
  return h;
}

void Socket::close() {
  if (h_ != kNoSocket) {
    ::closesocket(h_);
    h_ = kNoSocket;
  }
}

Result<std::size_t> Socket::read(std::span<std::uint8_t> buf) {
  const int n = ::recv(h_, reinterpret_cast<char*>(buf.data()), transfer_size(buf.size()), 0);
  if (n == SOCKET_ERROR) return last_socket_error();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> Socket::write(std::span<const std::uint8_t> buf) {
  const int n = ::send(h_, reinterpret_cast<const char*>(buf.data()), transfer_size(buf.size()), 0);
  if (n == SOCKET_ERROR) return last_socket_error();
  return static_cast<std::size_t>(n);
}

Result<Listener> Listener::bind_loopback() {
  auto s = new_tcp_socket();
  if (!s) return std::move(s).error();
  // No other socket may bind the same address and port, whatever options it sets, for as long
  // as this one is bound.
  const BOOL exclusive = TRUE;
  if (auto ok = set_option(s->native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &exclusive, sizeof exclusive); !ok) {
    return std::move(ok).error();
  }
  const sockaddr_in sa = to_native(SocketAddress{{127, 0, 0, 1}, 0});
  if (::bind(s->native(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return last_socket_error();
  if (::listen(s->native(), kBacklog) != 0) return last_socket_error();
  return Listener(std::move(*s));
}

Result<AcceptedSocket> Listener::accept() {
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET s = ::accept(s_.native(), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) return last_socket_error();
  Socket socket(s);
  if (auto ok = keep_from_children(s); !ok) return std::move(ok).error();
  return AcceptedSocket{std::move(socket), from_native(sa)};
}

}  // namespace talo::platform
