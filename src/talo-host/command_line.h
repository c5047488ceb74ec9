// The command line of talo-host: sealing mode ("--sceller") or session mode ("--paquet").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "talo-host/session_mode.h"
#include "talo-session/protocol/fault.h"

namespace talo {

// The message of every usage error: two lines, no final line feed.
inline constexpr std::string_view kUsage =
    "talo-host --sceller PAQUET --cle FICHIER\n"
    "talo-host --paquet PAQUET --cle FICHIER [--window] [--panne preparation|activation]";

struct HostSettings {
  std::string package_dir;
  std::string key_file;
  bool sealing = false;
  bool window = false;
  Fault fault = Fault::None;

  SessionSettings session() const { return {package_dir, key_file, window, fault, {}}; }
};

// Reads the arguments after the program's name, left to right: an option given again replaces
// the earlier value, and the argument after an option is its value whatever it looks like.
Result<HostSettings> parse_command_line(std::span<const std::string> args);

}  // namespace talo
