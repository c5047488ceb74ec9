/*
 * Checks the hash against published SHA-256 digests, and signatures by a round trip with a freshly
 * generated key. The RSA tests share one key pair and its public numbers, made before the first of
 * them runs, and they change copies rather than the shared values.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string_view>

namespace talo::platform {
namespace {

// A view of the string's own characters, which must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Two lower-case digits per byte, high half first: 0x0a gives "0a".
std::string hex(const Sha256Digest& d) {
  std::string out;
  for (std::uint8_t b : d) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 0xF];
  }
  return out;
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(hex(*sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string_view text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  EXPECT_EQ(hex(*sha256(bytes_of(text))), expected);
  Sha256 pieces;
  // The 56 characters go in as 8 pieces of 7, so the digest must not depend on where the input is
  // cut.
  for (std::size_t at = 0; at < text.size(); at += 7) pieces.update(bytes_of(text.substr(at, 7)));
  auto digest = pieces.finish();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(hex(*digest), expected);
}

// Key generation is slow, so the pair is made once for the suite rather than once per test.
class Rsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pair = RsaKeyPair::generate();
    ASSERT_TRUE(pair.has_value()) << pair.error().one_line();
    auto numbers = pair->public_numbers();
    ASSERT_TRUE(numbers.has_value());
    key_ = new RsaKeyPair(std::move(*pair));
    numbers_ = new RsaPublicNumbers(std::move(*numbers));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete numbers_;
  }
  static RsaKeyPair* key_;
  static RsaPublicNumbers* numbers_;
};

RsaKeyPair* Rsa::key_ = nullptr;
RsaPublicNumbers* Rsa::numbers_ = nullptr;

TEST_F(Rsa, KeyPairHasA2048BitModulusAndExponent65537) {
  ASSERT_EQ(numbers_->modulus.size(), 256u);
  // The top bit is set, so the modulus has the full 2048 bits and not merely 256 bytes; as a
  // product of two odd primes it is also odd.
  EXPECT_GE(numbers_->modulus[0], 0x80);
  EXPECT_EQ(numbers_->modulus.back() & 1, 1);
  EXPECT_EQ(numbers_->exponent, (Bytes{0x01, 0x00, 0x01}));
}

TEST_F(Rsa, SignaturesVerifyOnlyForTheirDigest) {
  const Sha256Digest digest = *sha256(bytes_of("manifest"));
  auto signature = key_->sign_sha256(digest);
  ASSERT_TRUE(signature.has_value());
  ASSERT_EQ(signature->size(), 256u);
  const auto& n = numbers_->modulus;
  const auto& e = numbers_->exponent;
  EXPECT_TRUE(rsa_verify_sha256(n, e, digest, *signature).has_value());

  Sha256Digest other = digest;
  // A single changed bit in the digest must be enough for rejection.
  other[31] ^= 1;
  EXPECT_FALSE(rsa_verify_sha256(n, e, other, *signature).has_value());
  Bytes flipped = *signature;
  flipped[100] ^= 0x10;
  EXPECT_FALSE(rsa_verify_sha256(n, e, digest, flipped).has_value());
  // The same value with a leading zero byte is not of the modulus length.
  Bytes longer = *signature;
  longer.insert(longer.begin(), 0);
  EXPECT_FALSE(rsa_verify_sha256(n, e, digest, longer).has_value());
  // The modulus used as a signature has the right length but is not below itself, so the value
  // check rejects it.
  EXPECT_FALSE(rsa_verify_sha256(n, e, digest, n).has_value());
}

}  // namespace
}  // namespace talo::platform
