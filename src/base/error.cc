/*
 * Builds error chains and renders them from one vector, the message at the front and its causes
 * after it, either on one line or as an indented report.
 */
#include "base/error.h"

#include <cstdio>

namespace talo {

Error::Error(std::string message, Error cause) {
  chain_.reserve(cause.chain_.size() + 1);
  // The message goes in first, since chain_.front() is read as the message and the rest as causes.
  chain_.push_back(std::move(message));
  for (auto& c : cause.chain_) chain_.push_back(std::move(c));
}

std::string Error::one_line() const {
  std::string out = chain_.front();
  for (const auto& cause : causes()) {
    out += ": ";
    out += cause;
  }
  return out;
}

namespace {

// Appends `text` with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: ";
  out += chain_.front();
  const auto list = causes();
  if (!list.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += '\n';
      if (list.size() == 1) {
        out += "    ";
        append_indented(out, list[i], 4);
      } else {
        char index[32];
        // Five columns plus a colon and a space make 7, the indent given to a cause's further
        // lines.
        std::snprintf(index, sizeof index, "%5zu: ", i);
        out += index;
        append_indented(out, list[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace talo
