/*
 * Keeps the refusals in a list searched from the front, one entry per digest.
 */
#include "talo-session/supervisor/refused_builds.h"

namespace talo {

void RefusedBuilds::refuse(std::string digest, std::string why) {
  // `this->` is needed: the parameter `why` hides the method.
  if (digest.empty() || this->why(digest)) return;
  refused_.emplace_back(std::move(digest), std::move(why));
}

std::optional<std::string> RefusedBuilds::why(std::string_view digest) const {
  for (const auto& [refused, why] : refused_) {
    if (refused == digest) return why;
  }
  return std::nullopt;
}

}  // namespace talo
