/*
 * Exercises the sockets against the system's real loopback stack: bytes both ways, handle
 * inheritance, a read's time-out, shutdown, a refused connection and, on Windows, the exclusive
 * binding. Each test plays both client and server in a single thread, which works because the
 * kernel completes a connection on the listening socket before accept is called. The expected
 * error texts differ by platform and are chosen once, ahead of the tests.
 */
#include "platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/system_error.h"

namespace talo::platform {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Socket client;
  AcceptedSocket server;
};

// Connects before accepting, as the listener's queue holds the connection meanwhile. The listener
// closes on return, but the two connected sockets live on without it. The checks are EXPECT
// because ASSERT returns without a value and so needs a void function.
Pair connected_pair() {
  auto listener = Listener::bind_loopback();
  EXPECT_TRUE(listener);
  auto address = listener->local_address();
  EXPECT_TRUE(address);
  auto client = Socket::connect(*address);
  EXPECT_TRUE(client);
  auto server = listener->accept();
  EXPECT_TRUE(server);
  return {std::move(*client), std::move(*server)};
}

#ifdef _WIN32
bool close_on_exec(SocketHandle h) {
  DWORD flags = 0;
  // A failed query counts as inheritable, so that it fails the test instead of passing it.
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}
// Built from the error codes through system_error, so the comparisons hold whatever text it gives
// them.
const std::string kTimedOut = system_error(10060).message();        // WSAETIMEDOUT
const std::string kWriteAfterShutdown = system_error(10058).message();  // WSAESHUTDOWN
const std::string kRefused = system_error(10061).message();         // WSAECONNREFUSED
#else
bool close_on_exec(SocketHandle h) { return (::fcntl(h, F_GETFD) & FD_CLOEXEC) != 0; }
// Linux reports an expired SO_RCVTIMEO as EAGAIN, the same error as a non-blocking read that finds
// nothing, and not as ETIMEDOUT.
const std::string kTimedOut = "Resource temporarily unavailable (os error 11)";
const std::string kWriteAfterShutdown = "Broken pipe (os error 32)";
const std::string kRefused = "Connection refused (os error 111)";
#endif

TEST(SocketTest, LoopbackConnectionCarriesBytesBothWays) {
  auto listener = Listener::bind_loopback();
  ASSERT_TRUE(listener);
  auto address = listener->local_address();
  ASSERT_TRUE(address);
  EXPECT_EQ(address->ip, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_NE(address->port, 0);

  auto client = Socket::connect(*address);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->set_nodelay());
  auto server = listener->accept();
  ASSERT_TRUE(server);
  // The client never chose a port: the system gave it one during connect, and accept must report
  // that same address.
  EXPECT_EQ(server->peer, *client->local_address());
  EXPECT_TRUE(close_on_exec(listener->native()));
  EXPECT_TRUE(close_on_exec(client->native()));
  EXPECT_TRUE(close_on_exec(server->socket.native()));

  const std::array<std::uint8_t, 5> sent = {1, 2, 3, 4, 5};
  ASSERT_TRUE(write_all(*client, sent));
  std::array<std::uint8_t, 5> got{};
  ASSERT_TRUE(read_exact(server->socket, got));
  EXPECT_EQ(got, sent);
  // Only the first two bytes, 1 and 2, go back, so back[1] below is 2.
  ASSERT_TRUE(write_all(server->socket, std::span(sent).first(2)));
  std::array<std::uint8_t, 2> back{};
  ASSERT_TRUE(read_exact(*client, back));
  EXPECT_EQ(back[1], 2);
}

TEST(SocketTest, ReceiveTimeOutFailsTheRead) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.set_receive_timeout(50ms));
  std::array<std::uint8_t, 1> buf{};
  // Nothing is ever sent and `p` keeps the server's end open, so neither data nor an end of stream
  // can end this read before the 50 ms do.
  auto n = p.client.read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), kTimedOut);
}

// After a shutdown both ends read the end of the stream, and writing is an error value rather
// than a SIGPIPE (this test process does not ignore the signal).
TEST(SocketTest, ShutdownEndsBothDirections) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.shutdown_both());
  std::array<std::uint8_t, 1> buf{};
  // The client's shutdown reaches the server as an end of stream, although the client's handle is
  // still open.
  auto at_server = p.server.socket.read(buf);
  ASSERT_TRUE(at_server);
  EXPECT_EQ(*at_server, 0u);
  auto at_client = p.client.read(buf);
#ifdef _WIN32
  // Winsock refuses reads on a socket shut down for receiving instead of reading an end.
  ASSERT_FALSE(at_client);
  // Winsock gives the same error for reading as for writing after a shutdown, so the constant
  // named for writes serves here too.
  EXPECT_EQ(at_client.error().message(), kWriteAfterShutdown);
#else
  ASSERT_TRUE(at_client);
  EXPECT_EQ(*at_client, 0u);
#endif
  auto written = p.client.write(buf);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), kWriteAfterShutdown);
}

#ifdef _WIN32
// The listener is bound exclusively: no other socket takes its address and port, not even one
// that asks to reuse addresses (which Windows would otherwise let bind over it and receive its
// connections).
TEST(SocketTest, NoOtherSocketBindsTheListenersAddress) {
  auto listener = Listener::bind_loopback();
  ASSERT_TRUE(listener);
  auto address = listener->local_address();
  ASSERT_TRUE(address);
  SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(other, INVALID_SOCKET);
  const BOOL reuse = TRUE;
  // Set before bind, where the option takes effect; the listener stays open until the end of the
  // test, so its address is still taken when the bind is tried.
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(address->port);
  sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ::closesocket(other);
}
#endif

TEST(SocketTest, ConnectWithoutListenerIsRefused) {
  SocketAddress gone;
  {
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    // The address is copied out before the inner scope ends and closes the listener. The port was
    // valid a moment ago but nobody listens on it any more, so the connect below is refused.
    gone = *listener->local_address();
  }
  auto client = Socket::connect(gone);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), kRefused);
}

}  // namespace
}  // namespace talo::platform
