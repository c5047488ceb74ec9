// The moment at which an engine started with "--panne" breaks down.
#pragma once

#include <optional>
#include <string_view>

namespace talo {

enum class Fault { None, Preparation, Activation };

// The command-line value naming a fault ("preparation", "activation"); empty for None.
constexpr std::string_view fault_argument(Fault f) {
  switch (f) {
    case Fault::Preparation: return "preparation";
    case Fault::Activation: return "activation";
    case Fault::None: break;
  }
  return {};
}

// The fault named by a command-line value, compared byte for byte.
constexpr std::optional<Fault> parse_fault(std::string_view value) {
  if (value == "preparation") return Fault::Preparation;
  if (value == "activation") return Fault::Activation;
  return std::nullopt;
}

}  // namespace talo
