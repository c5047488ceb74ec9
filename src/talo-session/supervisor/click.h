// What the session window sends the session: a left click, or the handover key (R) where the
// session takes it.
#pragma once

#include <variant>

namespace talo {

struct Click {};
struct HandoverKey {};

using WindowInput = std::variant<Click, HandoverKey>;

}  // namespace talo
