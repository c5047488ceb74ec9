// What the command line asks of a session: the one settings type of both host programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "talo-session/protocol/fault.h"

namespace talo {

inline constexpr std::uint32_t kMaxHandovers = 100;
// The shortest watch of a new engine beside its fallback where the new build is checked, and
// the longest that may be asked for (the fallback is kept 60 s at most).
inline constexpr std::chrono::milliseconds kDefaultWatchPeriod{2000};
inline constexpr std::uint32_t kMaxWatchPeriodMs = 60'000;

struct SessionSettings {
  std::string package_dir;
  std::string key_file;
  bool window = false;
  Fault fault = Fault::None;

  // Live upgrade: how many handovers the session may make (the built-in scenario makes that
  // many), a handover asked for every `handover_period`, the key file read again before every
  // launch, and the handover whose standby gets `fault`.
  std::uint32_t handovers = 1;
  std::optional<std::chrono::milliseconds> handover_period;
  bool reread_key = false;
  std::uint32_t fault_handover = 1;
  // Where the new build is checked: how long at least its engine is watched beside the fallback.
  std::chrono::milliseconds watch_period = kDefaultWatchPeriod;
  // The control socket the session listens on, if any.
  std::optional<std::string> control_path;
  // Every new seal of the package asks for a handover (the key file is then read again).
  bool follow_package = false;

  // Whether the session may hand over more than once.
  bool repeated_handovers() const { return handovers != 1 || handover_period.has_value(); }
  // What the live-upgrade settings turn on, each behaviour on its own:
  // - the handover key (R) of the window: only where the session may hand over more than once;
  bool takes_handover_key() const { return repeated_handovers(); }
  // - the new build checked against the session, there too: the standby replays the session's
  //   history from a checkpoint, each state it reaches compared with the one shown; the new
  //   engine is watched beside the fallback for `watch_period` and until the attack of its
  //   first action has run its course, every state of the two compared; a build that diverged
  //   is not launched again. A one-handover session compares the states at K only;
  bool checks_new_build() const { return repeated_handovers(); }
  // - the summary's count of handovers: where any of these settings differs from a
  //   one-handover session's (the key read again, or the fault given to a later handover, too).
  bool counts_handovers() const { return repeated_handovers() || reread_key || fault_handover != 1; }
};

}  // namespace talo
