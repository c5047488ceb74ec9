// What the command line asks of a session: the one settings type of both host programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "talo-session/protocol/fault.h"

namespace talo {

inline constexpr std::uint32_t kMaxHandovers = 100;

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

  // Whether any of the live-upgrade settings differs from a one-handover session's: only then
  // does the session show what exists for repeated handovers (the handover key, the summary's
  // count of handovers, the watch of the fallback's state).
  bool live_upgrade() const { return handovers != 1 || handover_period || reread_key || fault_handover != 1; }
};

}  // namespace talo
