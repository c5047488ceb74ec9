// format_text("… {} …", args…): replaces each "{}" in turn by the next argument, written as text
// (integers in decimal, strings as they are). The texts of the system are written with their
// placeholders exactly as they appear, so this is all the formatting they need.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace talo {

namespace detail {

inline void append_arg(std::string& out, std::string_view s) { out += s; }
inline void append_arg(std::string& out, const std::string& s) { out += s; }
inline void append_arg(std::string& out, const char* s) { out += s; }
inline void append_arg(std::string& out, char c) { out += c; }

template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void append_arg(std::string& out, I value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// 128-bit values (log times are u128 milliseconds), written digit by digit.
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

inline void append_arg(std::string& out, u128 value) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, buf + sizeof buf);
}

inline void append_arg(std::string& out, i128 value) {
  if (value < 0) {
    out += '-';
    append_arg(out, static_cast<u128>(-(value + 1)) + 1);
  } else {
    append_arg(out, static_cast<u128>(value));
  }
}

inline void fill_into(std::string& out, std::string_view pattern) { out += pattern; }

template <class First, class... Rest>
void fill_into(std::string& out, std::string_view pattern, First&& first, Rest&&... rest) {
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) {
    out += pattern;
    return;
  }
  out += pattern.substr(0, at);
  append_arg(out, std::forward<First>(first));
  fill_into(out, pattern.substr(at + 2), std::forward<Rest>(rest)...);
}

}  // namespace detail

using u128 = detail::u128;

template <class... Args>
std::string format_text(std::string_view pattern, Args&&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  detail::fill_into(out, pattern, std::forward<Args>(args)...);
  return out;
}

}  // namespace talo
