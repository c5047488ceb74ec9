/*
 * Holds the process-wide target list and failure handler, and cuts fuzz input into pieces. All
 * reads advance one cursor, so their order decides which bytes each one gets.
 */
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/coding.h"

namespace talo::fuzz {

namespace {

// Function-local so that registrations from other files' static initialisers find it built.
std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

[[noreturn]] void print_and_abort(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

FailureHandler failure_handler = print_and_abort;

}  // namespace

TargetRegistration::TargetRegistration(std::string_view name, TargetFunction run) { targets().push_back({name, run}); }

// The span views the vector itself, so a later registration may leave it dangling.
std::span<const Target> registered_targets() { return targets(); }

void set_failure_handler(FailureHandler handler) { failure_handler = handler; }

void fail(const std::string& what) {
  failure_handler(what);
  // Reached only when the handler returns; it keeps the noreturn promise.
  print_and_abort(what);
}

std::uint8_t FuzzInput::byte() {
  if (pos_ == data_.size()) return 0;
  return data_[pos_++];
}

std::uint64_t FuzzInput::u64() {
  std::uint8_t raw[8] = {};
  const auto got = bytes(sizeof raw);
  // With three bytes left, the last five of raw stay zero.
  std::copy(got.begin(), got.end(), raw);
  return decode_u64(raw);
}

std::span<const std::uint8_t> FuzzInput::bytes(std::size_t n) {
  // pos_ never passes the size, so the subtraction cannot wrap.
  const std::size_t take = std::min(n, data_.size() - pos_);
  const auto piece = data_.subspan(pos_, take);
  pos_ += take;
  return piece;
}

std::span<const std::uint8_t> FuzzInput::block() {
  // Separate statements fix the read order, low byte first: 0x2C, 0x01 gives 44 | 256 = 300.
  const std::size_t low = byte();
  const std::size_t high = byte();
  return bytes(low | (high << 8));
}

std::span<const std::uint8_t> FuzzInput::rest() { return bytes(data_.size() - pos_); }

}  // namespace talo::fuzz
