/*
 * Builds both ends of a loopback connection, gives one to a service thread and wraps the other in
 * the handle. The thread loops over read, answer under the lock, and write, until the connection
 * fails. The journal and combat live in a shared state owned jointly by handle and thread, and
 * stopping relies on the handle breaking the connection before it joins.
 */
#include "talo-session/authority/authority.h"

#include <utility>

#include "base/io.h"
#include "platform/runtime.h"
#include "platform/thread.h"

namespace talo {

namespace {

struct ServiceLink {
  platform::Socket client;
  platform::Socket server;
};

// The two ends of the authority's connection; the listener is gone once they are connected.
Result<ServiceLink> connect_service_link(std::chrono::milliseconds receive_timeout) {
  auto listener = platform::Listener::bind_loopback();
  if (!listener) return std::move(listener).error();
  auto address = listener->local_address();
  if (!address) return std::move(address).error();
  // Connecting before accept works on a single thread because the listening socket queues the
  // connection until it is accepted.
  auto client = platform::Socket::connect(*address);
  if (!client) return std::move(client).error();
  if (auto set = client->set_nodelay(); !set) return std::move(set).error();
  // Only the client's reads are limited in time. The server end may sit idle between two attacks
  // for as long as the client likes.
  if (auto set = client->set_receive_timeout(receive_timeout); !set) return std::move(set).error();
  auto own_address = client->local_address();
  if (!own_address) return std::move(own_address).error();
  auto server = accept_own_client(*listener, *own_address);
  if (!server) return std::move(server).error();
  if (auto set = server->set_nodelay(); !set) return std::move(set).error();
  return ServiceLink{std::move(*client), std::move(*server)};
}

Result<AuthorityHandle> launch_service(ServiceLink link, AuthorityState state) {
  auto shared = std::make_shared<SharedAuthorityState>(std::move(state));
  // The thread gets its own reference to the state and passes it on to the loop, so that reference
  // is dropped when the loop returns, and the handle's is then the one that remains.
  auto service = platform::start_thread([server = std::move(link.server), shared]() mutable {
    platform::set_current_thread_name("talo-combat");
    // A failure that escapes the loop ends the service like a broken connection: the
    // client sees the stream end, and releasing the handle ignores it.
    try {
      run_authority_service(std::move(server), std::move(shared));
    } catch (...) {
    }
  });
  if (!service) return std::move(service).error();
  return AuthorityHandle(std::move(link.client), std::move(shared), std::move(*service));
}

}  // namespace

AuthorityHandle::AuthorityHandle(platform::Socket client, std::shared_ptr<SharedAuthorityState> state,
                                 std::thread service)
    : client_(std::move(client)), state_(std::move(state)), service_(std::move(service)) {}

AuthorityHandle& AuthorityHandle::operator=(AuthorityHandle&& o) noexcept {
  if (this != &o) {
    // The old service must be stopped first: assigning to a std::thread that is still joinable
    // calls std::terminate. Without the self-assignment test, this would stop the handle's own
    // service.
    release();
    client_ = std::move(o.client_);
    state_ = std::move(o.state_);
    service_ = std::move(o.service_);
  }
  return *this;
}

void AuthorityHandle::release() {
  // The shutdown must precede the join, since the service waits in a read without time-out. Each
  // step checks for or tolerates having been done already, so the destructor can follow an
  // explicit release.
  if (client_.is_open()) (void)client_.shutdown_both();
  if (service_.joinable()) service_.join();
  client_.close();
  state_.reset();
}

Result<AuthorityHandle> start_authority(AuthorityOptions options) {
  auto link = connect_service_link(options.receive_timeout);
  if (!link) return std::move(link).error();
  if (!options.initial_state) {
    auto holder = build_test_arena(1);
    if (!holder) return std::move(holder).error();
    options.initial_state = AuthorityState{{}, 1, std::move(*holder)};
  }
  return launch_service(std::move(*link), std::move(*options.initial_state));
}

Result<platform::Socket> accept_own_client(platform::Listener& listener, const platform::SocketAddress& expected_peer) {
  for (;;) {
    auto accepted = listener.accept();
    if (!accepted) return std::move(accepted).error();
    if (accepted->peer == expected_peer) return std::move(accepted->socket);
  }
}

void run_authority_service(platform::Socket server, std::shared_ptr<SharedAuthorityState> state) {
  RequestRecord request;
  for (;;) {
    if (!read_exact(server, request)) return;
    AuthorityReply reply;
    {
      std::lock_guard lock(state->mutex);
      reply = answer_request(state->state, decode_request(request));
    }
    const ReplyRecord record = encode_reply(reply);
    if (!write_all(server, record)) return;
  }
}

}  // namespace talo
