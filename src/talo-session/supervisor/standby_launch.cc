/*
 * Carries one standby launch through on the calling thread, and posts a failed key read, launch or
 * reader start to the supervisor as an event, since nothing is returned.
 */
#include "talo-session/supervisor/standby_launch.h"

#include <utility>

#include "talo-session/package/key_file.h"

namespace talo {

void run_standby_launch(StandbyLaunch job) {
  const Instant start = Clock::now();
  // Called on the spot, so that an unreadable key file and a failed launch end in one Result,
  // posted by one branch below.
  auto launched = [&]() -> Result<LaunchedEngine> {
    if (job.key_file) {
      auto reread = read_public_key_file(*job.key_file);
      if (!reread) return std::move(reread).error();
      job.key = std::move(*reread);
    }
    return launch_engine(job.package_dir, job.standby, job.key, job.fault, job.refused);
  }();
  // Comes before the result is looked at, so that a failed launch is traced too.
  job.trace.standby_launch(job.standby, start);
  if (!launched) {
    (void)job.events.send(SupervisorEvent(StandbyLaunched{job.standby, std::move(launched).error()}));
    return;
  }
  platform::PipeEnd output = std::move(launched->output);
  if (!job.events.send(SupervisorEvent(StandbyLaunched{job.standby, std::move(launched->link)}))) return;
  // Without its reader the standby is heard from no more: that is a failure of the standby.
  if (auto reading = start_engine_reader(std::move(output), job.standby, job.events, job.trace.log(), job.pictures);
      !reading) {
    (void)job.events.send(SupervisorEvent(EngineMessage{job.standby, std::move(reading).error()}));
  }
}

}  // namespace talo
