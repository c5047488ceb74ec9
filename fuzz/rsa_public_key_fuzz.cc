// The strict DER reader of RSA public keys. Strict DER has one encoding per key, so every
// accepted input is exactly what the writer makes of the numbers read, and the writer's
// output for any numbers reads back to them. The key checks agree with a plain restatement.
#include <algorithm>
#include <bit>

#include "fuzz/fuzz_target.h"
#include "talo-session/package/rsa_public_key.h"

namespace talo::fuzz {

namespace {

std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> v) {
  while (!v.empty() && v.front() == 0) v = v.subspan(1);
  return v;
}

std::size_t bits(std::span<const std::uint8_t> minimal) {
  return minimal.empty() ? 0 : 8 * (minimal.size() - 1) + static_cast<std::size_t>(std::bit_width(minimal.front()));
}

// The checks a key must pass, restated on the minimal big-endian numbers.
bool acceptable(const RsaPublicKey& key) {
  const auto& n = key.modulus;
  const auto& e = key.exponent;
  const bool n_odd = !n.empty() && (n.back() & 1) != 0;
  const bool e_odd = !e.empty() && (e.back() & 1) != 0;
  const bool e_below_n = e.size() < n.size() || (e.size() == n.size() && e < n);
  const bool e_at_least_3 = bits(e) >= 2;  // odd and of two bits or more
  return n_odd && bits(n) <= 4096 && e_odd && e_at_least_3 && bits(e) <= 33 && e_below_n;
}

void check_read(std::span<const std::uint8_t> der) {
  auto key = decode_rsa_public_key(der);
  if (!key) {
    check(!key.error().message().empty(), "a refusal says why");
    return;
  }
  check(key->modulus.empty() || key->modulus.front() != 0, "modulus without leading zeros");
  check(key->exponent.empty() || key->exponent.front() != 0, "exponent without leading zeros");
  const Bytes again = encode_rsa_public_key(key->modulus, key->exponent);
  check(std::ranges::equal(again, der), "an accepted key is the one encoding of its numbers");
  check_equal(key->modulus_bits(), bits(key->modulus), "modulus bits");
  check_equal(check_rsa_public_key(*key).has_value(), acceptable(*key), "key checks");
}

// Numbers of the input's choosing through the writer and back.
void check_written(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent) {
  const Bytes der = encode_rsa_public_key(modulus, exponent);
  auto key = decode_rsa_public_key(der);
  if (!key) fail("the writer's output is refused: " + key.error().one_line());
  check(std::ranges::equal(key->modulus, without_leading_zeros(modulus)), "modulus read back");
  check(std::ranges::equal(key->exponent, without_leading_zeros(exponent)), "exponent read back");
}

void run(std::span<const std::uint8_t> data) {
  check_read(data);
  if (data.empty()) return;
  const std::size_t split = std::min<std::size_t>(data[0], data.size() - 1);
  const auto numbers = data.subspan(1);
  check_written(numbers.first(split), numbers.subspan(split));
}

const TargetRegistration registration("rsa_public_key", run);

}  // namespace

}  // namespace talo::fuzz
