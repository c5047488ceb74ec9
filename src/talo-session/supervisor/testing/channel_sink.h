// For tests: an engine's commands into a channel that the test reads, instead of a pipe.
#pragma once

#include "base/channel.h"
#include "talo-session/supervisor/engine_input.h"

namespace talo::test {

class ChannelSink final : public CommandSink {
 public:
  explicit ChannelSink(Sender<EngineCommand> tx) : tx_(std::move(tx)) {}
  Status send(EngineCommand command) override {
    auto sent = tx_.try_send(std::move(command));
    if (!sent) return to_error(sent.error());
    return {};
  }

 private:
  Sender<EngineCommand> tx_;
};

}  // namespace talo::test
