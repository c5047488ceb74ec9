// The engine builds a session has refused, by the SHA-256 of their executable: a build found to
// compute other states than the session's is never launched again in that session. A package
// refused by its verification is not among them: its engine never ran.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talo {

class RefusedBuilds {
 public:
  // `why` says what the build did, as "a divergé à la relève 3"; a digest refused already keeps
  // its first reason.
  void refuse(std::string digest, std::string why);
  // Why the build of `digest` was refused, if it was.
  std::optional<std::string> why(std::string_view digest) const;
  std::size_t size() const { return refused_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> refused_;
};

}  // namespace talo
