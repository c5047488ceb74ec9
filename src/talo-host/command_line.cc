/*
 * Turns the program's arguments into HostSettings, or into the first error met. A leading
 * "--commande" is settled at once; otherwise one pass fills the session settings, checking each
 * value by itself, and the rules that tie options together are applied after the pass, since
 * options come in any order. The package and key paths stay in optionals until the end, so that a
 * missing one can be told from an empty one.
 */
#include "talo-host/command_line.h"

#include <charconv>
#include <optional>

#include "base/format.h"

namespace talo {

namespace {

// A whole number written in decimal digits only, from `low` to `high`.
std::optional<std::uint32_t> parse_count(const std::string& text, std::uint32_t low, std::uint32_t high) {
  // Ten digits at most fit easily in 64 bits, so the conversion below cannot overflow and its
  // result needs no check. Leading zeros pass: "007" is 7.
  if (text.empty() || text.size() > 10) return std::nullopt;
  // from_chars would stop quietly at the first other character and read "3x" as 3, hence this look
  // at each one.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<HostSettings> parse_command_line(std::span<const std::string> args) {
  const Error usage{std::string(kUsage)};
  std::optional<std::string> package_dir;
  std::optional<std::string> key_file;
  HostSettings settings;
  SessionSettings& session = settings.session;
  // The watch period has a default, so its value alone cannot tell whether the option was given.
  bool watch_given = false;
  // Recognised in first place only; further on, the word falls through to the usage error.
  if (!args.empty() && args[0] == "--commande") {
    if (args.size() != 3) return Error("talo-host --commande CHEMIN COMMANDE");
    settings.client = ControlClient{args[1], args[2]};
    return settings;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--window") {
      session.window = true;
      continue;
    }
    if (arg == "--relire-cle") {
      session.reread_key = true;
      continue;
    }
    if (arg == "--suivre") {
      session.follow_package = true;
      session.reread_key = true;
      continue;
    }
    const bool takes_value = arg == "--sceller" || arg == "--paquet" || arg == "--cle" || arg == "--panne" ||
                             arg == "--releves" || arg == "--releve-toutes" || arg == "--panne-releve" ||
                             arg == "--veille" || arg == "--controle";
    // An unknown word and a last option without its value get the same answer, and the test keeps
    // the read below within the arguments.
    if (!takes_value || i + 1 == args.size()) return usage;
    const std::string& value = args[++i];
    if (arg == "--sceller") {
      package_dir = value;
      // Nothing sets this back: "--sceller P --paquet Q" seals Q.
      settings.sealing = true;
    } else if (arg == "--paquet") {
      package_dir = value;
    } else if (arg == "--cle") {
      key_file = value;
    } else if (arg == "--panne") {
      auto fault = parse_fault(value);
      if (!fault) return Error(format_text("panne inconnue : {} (preparation ou activation)", value));
      session.fault = *fault;
    } else if (arg == "--releves") {
      auto count = parse_count(value, 1, kMaxHandovers);
      if (!count) return Error(format_text("nombre de relèves invalide : {} (de 1 à {})", value, kMaxHandovers));
      session.handovers = *count;
    } else if (arg == "--releve-toutes") {
      auto period = parse_count(value, 1, kMaxHandoverPeriodMs);
      if (!period) {
        return Error(format_text("période de relève invalide : {} (de 1 à {} ms)", value, kMaxHandoverPeriodMs));
      }
      session.handover_period = std::chrono::milliseconds(*period);
    } else if (arg == "--controle") {
      session.control_path = value;
    } else if (arg == "--veille") {
      auto period = parse_count(value, 1, kMaxWatchPeriodMs);
      if (!period) return Error(format_text("durée de veille invalide : {} (de 1 à {} ms)", value, kMaxWatchPeriodMs));
      session.watch_period = std::chrono::milliseconds(*period);
      watch_given = true;
    } else {
      // Reached by "--panne-releve" alone. An option added to `takes_value` without its own branch
      // would land here too.
      auto handover = parse_count(value, 1, kMaxHandovers);
      if (!handover) return Error(format_text("relève de la panne invalide : {} (de 1 à {})", value, kMaxHandovers));
      session.fault_handover = *handover;
    }
  }
  // Comes before the rules on combinations, so a command line that also breaks one of those gets
  // the usage text.
  if (!package_dir || !key_file) return usage;
  for (const auto& [given, option] : {std::pair{watch_given, "--veille"}, std::pair{session.follow_package, "--suivre"}}) {
    if (given && !session.checks_new_build()) {
      return Error(format_text("{} ne sert qu'avec plusieurs relèves (--releves N, N > 1, ou --releve-toutes MS)", option));
    }
  }
  // Has to wait for the end of the pass, as "--panne-releve 3" may stand before "--releves 2".
  if (session.fault_handover > session.handovers) {
    return Error(format_text("relève de la panne au-delà des relèves : {} (au plus {})", session.fault_handover,
                             session.handovers));
  }
  session.package_dir = std::move(*package_dir);
  session.key_file = std::move(*key_file);
  return settings;
}

}  // namespace talo
