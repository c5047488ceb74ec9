#include "talo-host/command_line.h"

#include <optional>

#include "base/format.h"

namespace talo {

Result<HostSettings> parse_command_line(std::span<const std::string> args) {
  const Error usage{std::string(kUsage)};
  std::optional<std::string> package_dir;
  std::optional<std::string> key_file;
  HostSettings settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--window") {
      settings.window = true;
      continue;
    }
    const bool takes_value = arg == "--sceller" || arg == "--paquet" || arg == "--cle" || arg == "--panne";
    if (!takes_value || i + 1 == args.size()) return usage;
    const std::string& value = args[++i];
    if (arg == "--sceller") {
      package_dir = value;
      settings.sealing = true;
    } else if (arg == "--paquet") {
      package_dir = value;
    } else if (arg == "--cle") {
      key_file = value;
    } else {
      auto fault = parse_fault(value);
      if (!fault) return Error(format_text("panne inconnue : {} (preparation ou activation)", value));
      settings.fault = *fault;
    }
  }
  if (!package_dir || !key_file) return usage;
  settings.package_dir = std::move(*package_dir);
  settings.key_file = std::move(*key_file);
  return settings;
}

}  // namespace talo
