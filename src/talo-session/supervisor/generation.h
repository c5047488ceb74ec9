// An engine's identity in a session: its generation, one number per launch (0 for the first
// engine A, then one more per launch attempt), with the build it runs as an attribute. The
// build's letter is the engine's name in every host text; the generation tells two launches of
// one build apart, so that what a retired engine still says is never taken for its successor's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talo {

// A build of the package.
enum class Build : std::uint8_t { A, B };

constexpr std::string_view build_letter(Build build) { return build == Build::A ? "A" : "B"; }

// The build a handover brings in beside an engine of `build`.
constexpr Build other_build(Build build) { return build == Build::A ? Build::B : Build::A; }

struct Generation {
  std::uint32_t number = 0;
  Build build = Build::A;

  friend bool operator==(const Generation&, const Generation&) = default;
  std::string_view letter() const { return build_letter(build); }
  std::string name() const { return std::string(letter()); }
};

// The session's first engine.
inline constexpr Generation kFirstGeneration{0, Build::A};

}  // namespace talo
