// The command line of talo-host: sealing mode ("--sceller") or session mode ("--paquet").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "talo-session/supervisor/session_settings.h"

namespace talo {

// The message of every usage error: two lines, no final line feed.
inline constexpr std::string_view kUsage =
    "talo-host --sceller PAQUET --cle FICHIER\n"
    "talo-host --paquet PAQUET --cle FICHIER [--window] [--panne preparation|activation]";

// The longest period of `--releve-toutes`: an hour.
inline constexpr std::uint32_t kMaxHandoverPeriodMs = 3'600'000;

// `talo-host --commande CHEMIN COMMANDE`: one command sent to the session listening there.
struct ControlClient {
  std::string path;
  std::string command;
};

struct HostSettings {
  bool sealing = false;
  std::optional<ControlClient> client;
  // In sealing mode, only the package and key file are used.
  SessionSettings session;
};

// Reads the arguments after the program's name, left to right: an option given again replaces
// the earlier value, and the argument after an option is its value whatever it looks like.
Result<HostSettings> parse_command_line(std::span<const std::string> args);

}  // namespace talo
