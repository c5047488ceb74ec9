// The combat authority: a service on a loopback TCP connection, served by the thread
// "talo-combat", that validates each attack once against the rules of the test arena and
// answers repeated ids from its journal. Its one client is the socket in the handle.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"
#include "platform/socket.h"
#include "talo-session/authority/authority_state.h"

namespace talo {

inline constexpr std::chrono::milliseconds kAuthorityReceiveTimeout{5000};

// The state behind its lock, shared by the handle and the service thread.
struct SharedAuthorityState {
  explicit SharedAuthorityState(AuthorityState s) : state(std::move(s)) {}
  std::mutex mutex;
  AuthorityState state;
};

// The client end of a running authority. Releasing it (or destroying it) stops the service:
// the client socket is shut down in both directions, which ends the service's pending read,
// the service thread is joined, then the socket is closed.
class AuthorityHandle {
 public:
  AuthorityHandle(platform::Socket client, std::shared_ptr<SharedAuthorityState> state, std::thread service);
  AuthorityHandle(AuthorityHandle&&) noexcept = default;
  AuthorityHandle& operator=(AuthorityHandle&& o) noexcept;
  ~AuthorityHandle() { release(); }

  // Connected to the service, with TCP_NODELAY and the receive time-out.
  platform::Socket& client() { return client_; }
  const std::shared_ptr<SharedAuthorityState>& state() const { return state_; }

  // Returns once the service thread has ended.
  void release();

 private:
  platform::Socket client_;
  std::shared_ptr<SharedAuthorityState> state_;
  std::thread service_;
};

// Where an authority starts from, and how long its client waits for a reply.
struct AuthorityOptions {
  // The journal, generation and holder to start with; absent for a session's own: an empty
  // journal, active generation 1 and the test arena as holder.
  std::optional<AuthorityState> initial_state;
  std::chrono::milliseconds receive_timeout = kAuthorityReceiveTimeout;
};

// Starts an authority; a session's, with the options left as they are.
Result<AuthorityHandle> start_authority(AuthorityOptions options = {});

// Accepts connections until one comes from `expected_peer`, closing every other one: only the
// socket that set-up connected may talk to the service.
Result<platform::Socket> accept_own_client(platform::Listener& listener, const platform::SocketAddress& expected_peer);

// The service loop: answers each 8-byte request with a 13-byte reply until the connection
// fails or ends, then closes the socket.
void run_authority_service(platform::Socket server, std::shared_ptr<SharedAuthorityState> state);

}  // namespace talo
