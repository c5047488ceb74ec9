// The host's handle on one engine process: the verified process, its command input with the
// writer thread behind it, and the newest frame it sent. A reader thread turns the engine's
// output into supervisor events (supervisor_event.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "talo-session/protocol/fault.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_input.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/refused_builds.h"
#include "talo-session/supervisor/session_clock.h"

namespace talo {

inline constexpr std::size_t kCommandQueue = 64;

struct EngineLink {
  EngineLink() = default;
  EngineLink(EngineLink&&) noexcept = default;
  EngineLink& operator=(EngineLink&&) noexcept = default;
  // Dropping a link terminates the process if it still runs and waits for it; the writer
  // thread then sees its input closed and closes the engine's input.
  ~EngineLink() = default;

  platform::Process process;
  std::unique_ptr<CommandSink> commands;  // absent once close_commands has run
  std::optional<Frame> last_frame;
  Instant last_frame_at;
  Generation generation;
  std::string digest;  // the SHA-256 of its verified executable
};

struct LaunchedEngine {
  EngineLink link;
  platform::PipeEnd output;  // for start_engine_reader
};

// Verifies the generation's build in the package and starts it with the fault's arguments,
// unless the session refused its bytes before: "build déjà refusé : {why}".
Result<LaunchedEngine> launch_engine(const std::string& package_dir, Generation engine,
                                     std::span<const std::uint8_t> public_key, Fault fault,
                                     const RefusedBuilds& refused = {});

// Queues a message without waiting: "moteur fermé" after close_commands, otherwise
// "moteur {} saturé ou fermé : {}" when the queue is full or the writer has stopped.
Status send_to_engine(EngineLink& link, Message message);

// Queues several messages as one entry of the command queue, written in order and never
// interleaved with other entries; fails as send_to_engine does, and then none of them is sent.
Status send_batch_to_engine(EngineLink& link, std::vector<Message> messages);

// Lets the writer deliver what is queued and then close the engine's input.
void close_commands(EngineLink& link);

// The engine's exit text once it has exited, without waiting.
Result<std::optional<std::string>> poll_exit(EngineLink& link);

}  // namespace talo
