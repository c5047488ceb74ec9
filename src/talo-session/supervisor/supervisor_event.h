// What the supervisor thread receives on its one event channel.
#pragma once

#include <memory>

#include <cstdint>
#include <variant>

#include "base/channel.h"
#include "base/trace_log.h"
#include "base/result.h"
#include "talo-session/authority/attack_submission.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/session_config.h"

namespace talo {

inline constexpr std::size_t kEventQueue = 64;

// One message read from an engine, or the error that ended its output.
struct EngineMessage {
  Generation from;
  Result<Message> message;
};

// The standby engine started by the preparation thread for generation `of`, or why it could not be.
struct StandbyLaunched {
  Generation of;
  Result<EngineLink> link;
};

using SupervisorEvent = std::variant<EngineMessage, StandbyLaunched, AttackVerdict, Click, HandoverKey>;

// Starts the reader thread of one engine: every message, then the end of the output as the error
// "le moteur s'est arrêté" (or the read error), posted as EngineMessage, waiting while the
// channel is full. The thread is never joined. Fails when the thread cannot be created.
Status start_engine_reader(platform::PipeEnd output, Generation engine, Sender<SupervisorEvent> events,
                          std::shared_ptr<TraceLog> trace = nullptr);

}  // namespace talo
