// What the command line hands to a session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/trace_log.h"
#include "talo-session/protocol/fault.h"
#include "talo-session/supervisor/click.h"

namespace talo {

// The two channel ends that join a session to its window.
struct WindowLink {
  Sender<std::vector<std::uint8_t>> frames;  // one 65536-byte RGBA picture per message
  Receiver<WindowInput> inputs;
};

struct SessionConfig {
  std::optional<WindowLink> window;
  std::string package_dir;
  std::vector<std::uint8_t> public_key;
  Fault fault = Fault::None;  // for engine B
  // Where the session's threads note what they do and when (ticks, frames, phases, attacks,
  // engines), or nothing. Shared: the engines' reader threads may outlast the session.
  std::shared_ptr<TraceLog> trace;
};

}  // namespace talo
