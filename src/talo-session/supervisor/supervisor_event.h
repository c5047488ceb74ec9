// What the supervisor thread receives on its one event channel.
#pragma once

#include <memory>

#include <cstdint>
#include <variant>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "base/trace_log.h"
#include "base/result.h"
#include "talo-session/authority/attack_submission.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/engine_link.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/session_config.h"
#include "talo-session/supervisor/session_control.h"

namespace talo {

inline constexpr std::size_t kEventQueue = 64;
// Spare picture buffers a session keeps: as many as are dropped and taken again in turn in the
// steady state (the active and the standby engine's last pictures, the one being read from each,
// the window's newest and the one it shows), with room to spare.
inline constexpr std::size_t kSparePictures = 8;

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

using SupervisorEvent =
    std::variant<EngineMessage, StandbyLaunched, AttackVerdict, Click, HandoverKey, OutsideRequest, ControlCommand>;

// Where requests from outside the session reach it.
using OutsideRequests = SessionControl<SupervisorEvent>;

// Starts the reader thread of one engine: every message, then the end of the output as the error
// "le moteur s'est arrêté" (or the read error), posted as EngineMessage, waiting while the
// channel is full. Pictures are read into buffers taken from `pictures` where one is given. The
// thread is never joined. Fails when the thread cannot be created.
Status start_engine_reader(platform::PipeEnd output, Generation engine, Sender<SupervisorEvent> events,
                          std::shared_ptr<TraceLog> trace = nullptr, std::shared_ptr<BufferPool> pictures = nullptr);

}  // namespace talo
