// The authority's request/reply round trip (8 bytes out, 13 back, through the service thread,
// its lock, journal search and rules) against a bare loopback echo of the same record sizes
// with the same socket options: the cost the service adds to the connection itself.
#include <benchmark/benchmark.h>

#include <thread>

#include "base/io.h"
#include "platform/socket.h"
#include "talo-session/authority/authority.h"
#include "talo-session/authority/authority_wire.h"

namespace {

using talo::ReplyRecord;
using talo::RequestRecord;

void round_trips(benchmark::State& state, talo::platform::Socket& client) {
  std::uint64_t id = 0;
  ReplyRecord reply{};
  for (auto _ : state) {
    const RequestRecord request = talo::encode_request(id++);
    if (!talo::write_all(client, request) || !talo::read_exact(client, reply)) {
      state.SkipWithError("connection failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

void BM_AuthorityRoundTrip(benchmark::State& state) {
  auto authority = talo::start_authority();
  if (!authority) {
    state.SkipWithError(authority.error().one_line().c_str());
    return;
  }
  round_trips(state, authority->client());
}
BENCHMARK(BM_AuthorityRoundTrip)->UseRealTime();

void BM_LoopbackEchoRoundTrip(benchmark::State& state) {
  auto listener = talo::platform::Listener::bind_loopback();
  auto client = talo::platform::Socket::connect(*listener->local_address());
  auto server = listener->accept();
  if (!client || !server || !client->set_nodelay() || !server->socket.set_nodelay()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::thread echo([s = std::move(server->socket)]() mutable {
    RequestRecord request;
    ReplyRecord reply{};
    while (talo::read_exact(s, request) && talo::write_all(s, reply)) {
    }
  });
  round_trips(state, *client);
  (void)client->shutdown_both();
  echo.join();
}
BENCHMARK(BM_LoopbackEchoRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
