// An engine's role in a session: engine A (index 0) or engine B (index 1). Its letter is the
// build it runs, the build its Hello announces and its name in every host text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talo {

enum class EngineRole : std::uint32_t { A = 0, B = 1 };

constexpr std::uint32_t engine_index(EngineRole role) { return static_cast<std::uint32_t>(role); }

constexpr std::string_view engine_letter(EngineRole role) { return role == EngineRole::A ? "A" : "B"; }

inline std::string engine_name(EngineRole role) { return std::string(engine_letter(role)); }

}  // namespace talo
