// What a session is run with: its settings and what the host made of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "base/trace_log.h"
#include "talo-session/supervisor/click.h"
#include "talo-session/supervisor/session_report.h"
#include "talo-session/supervisor/session_settings.h"
#include "talo-session/supervisor/shown_picture.h"

namespace talo {

// The two channel ends that join a session to its window.
struct WindowLink {
  Sender<ShownPicture> frames;  // one picture per message
  Receiver<WindowInput> inputs;
};

struct SessionConfig {
  SessionSettings settings;
  std::optional<WindowLink> window;
  // The key read from settings.key_file when the session started.
  std::vector<std::uint8_t> public_key;
  // Where the session's threads note what they do and when (ticks, frames, phases, attacks,
  // engines), or nothing. Shared: the engines' reader threads may outlast the session.
  std::shared_ptr<TraceLog> trace;
  // Spare picture buffers: the engines' readers read pictures into them, and whoever drops a
  // picture (the supervisor, the window) gives its buffer back. Made by the session where the
  // caller leaves it empty.
  std::shared_ptr<BufferPool> pictures;
  // Given each line of the event log as it is logged, on the supervisor's thread, where set: it
  // must not wait.
  std::function<void(const LogEntry&)> on_log_line;
};

}  // namespace talo
