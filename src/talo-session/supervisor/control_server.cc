/*
 * Serves one-line commands from a local socket on a separate thread. That thread accepts a peer,
 * reads its line, posts it to the session through outside_ with a reply channel, and writes back
 * what arrives there. Both waits are bounded, so a silent peer or a busy session cannot hold up
 * the next connection for good.
 */
#include "talo-session/supervisor/control_server.h"

#include <chrono>

#include "base/coding.h"
#include "base/io.h"
#include "platform/runtime.h"
#include "platform/thread.h"

namespace talo {

namespace {

using namespace std::chrono_literals;

// Counts a trailing '\r' but not the newline: 256 bytes and then '\n' pass, a 257th byte before
// the newline is refused.
constexpr std::size_t kMaxCommand = 256;
// How long a peer may take to send its line, and the session to answer it.
constexpr auto kPeerPatience = 1000ms;
constexpr auto kAnswerPatience = 2000ms;

}  // namespace

Result<std::unique_ptr<ControlServer>> ControlServer::start(const std::string& path,
                                                            std::shared_ptr<OutsideRequests> outside) {
  auto listener = platform::LocalListener::listen(path);
  if (!listener) return std::move(listener).error();
  std::unique_ptr<ControlServer> server(new ControlServer(std::move(*listener), std::move(outside)));
  // The thread keeps a raw pointer, so the server lives on the heap at a fixed address. If the
  // start fails, the destructor runs with no thread to join.
  auto started = platform::start_thread([s = server.get()] { s->serve(); });
  if (!started) return std::move(started).error();
  server->thread_ = std::move(*started);
  return server;
}

ControlServer::~ControlServer() {
  // Must come before the join: serve leaves its loop when accept fails.
  listener_.stop();
  if (thread_.joinable()) thread_.join();
}

void ControlServer::serve() {
  platform::set_current_thread_name("talo-controle");
  for (;;) {
    auto peer = listener_.accept(kPeerPatience);
    if (!peer) return;  // stopped
    const std::string text = answer(*peer) + "\n";
    (void)write_all(*peer, text_bytes(text));
  }
}

std::string ControlServer::answer(platform::PipeEnd& peer) {
  std::string line;
  std::uint8_t byte = 0;
  for (;;) {
    auto got = peer.read(std::span(&byte, 1));
    if (!got) return "erreur commande incomplète";
    // The end of the peer's input also ends the line, so a command without a newline is still
    // served.
    if (*got == 0 || byte == '\n') break;
    if (line.size() == kMaxCommand) return "erreur commande trop longue";
    line.push_back(static_cast<char>(byte));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto [answer_tx, answer_rx] = bounded_channel<std::string>(1);
  if (!outside_->post(ControlCommand{std::move(line), std::move(answer_tx)})) return "erreur la session est terminée";
  // Giving up here does not withdraw the command: the session may still carry it out, and its late
  // answer is dropped.
  auto answer = answer_rx.recv_timeout(kAnswerPatience);
  if (!answer) return "erreur la session ne répond pas";
  return std::move(*answer);
}

}  // namespace talo
