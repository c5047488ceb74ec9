// TCP on the loopback interface: a listener bound to 127.0.0.1 on a port the system picks, and
// a connected stream that is a Reader and a Writer. Every socket is created close-on-exec (not
// inheritable), so no engine process holds one; writes never raise SIGPIPE.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/io.h"

namespace talo::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// An IPv4 address and port.
struct SocketAddress {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

class Socket final : public Reader, public Writer {
 public:
  Socket() = default;
  explicit Socket(SocketHandle h) : h_(h) {}
  Socket(Socket&& o) noexcept : h_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() override { close(); }

  static Result<Socket> connect(const SocketAddress& to);

  Result<SocketAddress> local_address() const;
  // Sends small records at once instead of gathering them.
  Status set_nodelay();
  // A read that waits longer than `timeout` fails with the system's time-out error.
  Status set_receive_timeout(std::chrono::milliseconds timeout);
  // Ends both directions: the peer reads the end of the stream and a read pending here
  // returns, while the handle stays open until close().
  Status shutdown_both();

  bool is_open() const { return h_ != kNoSocket; }
  SocketHandle native() const { return h_; }
  SocketHandle release();
  void close();

  // A read that times out fails; an end of stream is 0.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<std::size_t> write(std::span<const std::uint8_t> buf) override;

 private:
  SocketHandle h_ = kNoSocket;
};

struct AcceptedSocket {
  Socket socket;
  SocketAddress peer;
};

class Listener {
 public:
  Listener() = default;

  // Listens on 127.0.0.1 at a free port chosen by the system.
  static Result<Listener> bind_loopback();

  Result<SocketAddress> local_address() const { return s_.local_address(); }
  // Waits for the next connection.
  Result<AcceptedSocket> accept();

  SocketHandle native() const { return s_.native(); }
  void close() { s_.close(); }

 private:
  explicit Listener(Socket s) : s_(std::move(s)) {}
  Socket s_;
};

}  // namespace talo::platform
