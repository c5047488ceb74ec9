// The way to one engine's standard input: a bounded queue of commands and the writer thread
// behind it, with a shortcut for the common case of a tick reaching an idle engine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/pipe.h"
#include "talo-session/protocol/message.h"

namespace talo {

// One entry of an engine's command queue: a message, or several that are written in order as
// one entry (a standby's catch-up, which may hold more messages than the queue has places).
using EngineCommand = std::variant<Message, std::vector<Message>>;

// Where the commands for one engine go: its standard input (EngineInput), or in tests a channel
// that the test reads.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Takes a command without waiting, or fails with the reason ("sending on a full channel",
  // "sending on a closed channel"). Dropping the sink lets what was taken be delivered and then
  // ends the engine's input.
  virtual Status send(EngineCommand command) = 0;
};

// Commands are written to the engine in the order they were sent, and a send never waits for
// the engine. When nothing is queued or being written and the pipe has room for the message, the
// sending thread writes it itself: the message reaches the engine without waking the writer
// thread, one hop less on the way from the tick to the picture. Otherwise it is queued for the
// writer thread, which may wait on the pipe.
//
// The queue and the flag that one thread is writing are the state this shares with its writer
// thread, under one lock that is never held across a write.
class EngineInput final : public CommandSink {
 public:
  // Closes: the writer delivers what is queued, then closes the engine's input.
  ~EngineInput() override;

  // Starts the writer thread, named `thread_name`, over `input`, with room for `capacity`
  // queued commands.
  static Result<std::unique_ptr<EngineInput>> start(platform::PipeEnd input, std::size_t capacity,
                                                    std::string thread_name);

  // Sends without waiting. Errors: "sending on a full channel" when `capacity` commands wait,
  // "sending on a closed channel" once a write has failed (the engine's input is closed then).
  Status send(EngineCommand command) override;

  struct Shared;

  explicit EngineInput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace talo
