// The launch of a standby engine, run on the preparation thread: the package verified from disk
// (with the key read again from its file where the session asks for it), the process started,
// its link posted to the supervisor and only then its reader started, so that its greeting never
// comes before its link. The job owns all it uses: the session may end while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "talo-session/protocol/fault.h"
#include "talo-session/supervisor/generation.h"
#include "talo-session/supervisor/refused_builds.h"
#include "talo-session/supervisor/session_trace.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

struct StandbyLaunch {
  std::string package_dir;
  std::optional<std::string> key_file;  // read again before the launch, in place of `key`
  std::vector<std::uint8_t> key;
  Generation standby;
  Fault fault;
  Sender<SupervisorEvent> events;
  SessionTrace trace;
  std::shared_ptr<BufferPool> pictures;
  RefusedBuilds refused;  // the session's, when the launch was asked for
};

// Posts StandbyLaunched with the link or the launch's error; a standby whose reader cannot
// start is reported failed. A post that fails drops the link, which terminates the standby.
void run_standby_launch(StandbyLaunch launch);

}  // namespace talo
