// The fuzz targets: each one a function over arbitrary bytes that checks the invariants of one
// decoder or state machine and fails loudly when one does not hold. A libFuzzer program runs
// one target; the regression test runs every target over its seeds and saved inputs.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/text.h"

namespace talo::fuzz {

using TargetFunction = void (*)(std::span<const std::uint8_t> data);

struct Target {
  std::string_view name;
  TargetFunction run;
};

// Registers a target during static initialisation: one object of this type per target file.
struct TargetRegistration {
  TargetRegistration(std::string_view name, TargetFunction run);
};

std::span<const Target> registered_targets();

// What a failed check does. The default prints the text and aborts, so that the fuzzer keeps
// the input; the regression test installs a handler that throws instead, to name the file.
using FailureHandler = void (*)(const std::string& what);
void set_failure_handler(FailureHandler handler);

[[noreturn]] void fail(const std::string& what);

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(std::string(what));
}

namespace detail {
inline std::string shown(std::string_view s) { return quote_text(s); }
inline std::string shown(bool b) { return b ? "true" : "false"; }
template <std::integral I>
requires(!std::same_as<I, bool>) std::string shown(I v) { return format_text("{}", v); }
}  // namespace detail

// Fails with both values shown when they differ; for integers, booleans and texts.
template <class A, class B>
void check_equal(const A& found, const B& expected, std::string_view what) {
  if (found == expected) return;
  fail(format_text("{}: {} instead of {}", what, detail::shown(found), detail::shown(expected)));
}

// The input cut into the pieces a target needs. Reading past the end gives zeros and empty
// pieces, so that every input means something.
class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t byte();
  std::uint64_t u64();
  // The next n bytes, or as many as are left.
  std::span<const std::uint8_t> bytes(std::size_t n);
  // A piece preceded by its length as two little-endian bytes.
  std::span<const std::uint8_t> block();
  std::span<const std::uint8_t> rest();
  bool empty() const { return pos_ == data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace talo::fuzz
