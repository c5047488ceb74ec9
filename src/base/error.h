// Error values: a French message and the chain of its causes, nearest cause first.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace talo {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  // A new error whose message wraps `cause`: the cause's chain follows the message.
  Error(std::string message, Error cause);

  const std::string& message() const { return chain_.front(); }
  std::span<const std::string> causes() const { return std::span(chain_).subspan(1); }

  // The message, then ": cause" for each cause.
  std::string one_line() const;
  // The report on standard error: "Error: …", and for causes a blank line, "Caused by:" and
  // the causes indented (indexed when there are two or more); ends with a line feed.
  std::string report() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

}  // namespace talo
