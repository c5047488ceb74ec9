// The control socket of a session: each connection carries one command line (at most 256
// bytes), which is posted to the session; its answer is written back and the connection closed.
// A thread of its own serves the connections one at a time until the server is dropped.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/local_socket.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

class ControlServer {
 public:
  // Listens at `path` (platform::LocalListener::listen says what is refused) for `outside`.
  static Result<std::unique_ptr<ControlServer>> start(const std::string& path,
                                                      std::shared_ptr<OutsideRequests> outside);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  // Stops listening, waits for the thread, and removes the socket.
  ~ControlServer();

 private:
  ControlServer(platform::LocalListener listener, std::shared_ptr<OutsideRequests> outside)
      : listener_(std::move(listener)), outside_(std::move(outside)) {}
  void serve();
  // The answer to the command read from `peer`.
  std::string answer(platform::PipeEnd& peer);

  platform::LocalListener listener_;
  std::shared_ptr<OutsideRequests> outside_;
  std::thread thread_;
};

}  // namespace talo
