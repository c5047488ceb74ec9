/*
 * Tests the DER key code from three sides: keys from fixture files are decoded and encoded back to
 * the same bytes, hand-made byte strings must be refused by the decoder, and numbers built in
 * memory go straight to check_rsa_public_key. Decoding and checking are tested apart because they
 * refuse different things: the 6144-bit key must decode, although the check stops at 4096 bits.
 */
#include "talo-session/package/rsa_public_key.h"

#include <gtest/gtest.h>

#include "talo-session/package/package_test_support.h"

namespace talo {
namespace {

TEST(RsaPublicKey, ReadsAndWritesKeysMadeByOpenssl) {
  for (const char* name : {"rsa1024.der", "rsa2041.der", "rsa2048.der", "rsa6144.der"}) {
    SCOPED_TRACE(name);
    const Bytes der = test::fixture(name);
    auto key = decode_rsa_public_key(der);
    ASSERT_TRUE(key.has_value()) << key.error().one_line();
    EXPECT_EQ(key->exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_NE(key->modulus[0], 0);
    EXPECT_EQ(encode_rsa_public_key(key->modulus, key->exponent), der);
  }
  // The modulus fills 256 bytes, but its first byte holds a single significant bit: 255 * 8 + 1 =
  // 2041. Counting whole bytes would give 2048.
  EXPECT_EQ(decode_rsa_public_key(test::fixture("rsa2041.der"))->modulus_bits(), 2041u);
}

TEST(RsaPublicKey, RefusesWhatIsNotStrictDer) {
  // SEQUENCE { INTEGER 0x0B (modulus), INTEGER 3 } and broken forms of it.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"truncated", {0x30, 0x06, 0x02, 0x01, 0x0B, 0x02, 0x01}},
      {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x0B, 0x02, 0x01, 0x03, 0x00, 0x00}},
      {"long form for a short length", {0x30, 0x81, 0x06, 0x02, 0x01, 0x0B, 0x02, 0x01, 0x03}},
      {"negative INTEGER", {0x30, 0x06, 0x02, 0x01, 0x8B, 0x02, 0x01, 0x03}},
      {"empty INTEGER", {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x03}},
      {"third element", {0x30, 0x09, 0x02, 0x01, 0x0B, 0x02, 0x01, 0x03, 0x02, 0x01, 0x01}},
      {"wrong inner tag", {0x30, 0x06, 0x04, 0x01, 0x0B, 0x02, 0x01, 0x03}},
      {"byte after the SEQUENCE", {0x30, 0x06, 0x02, 0x01, 0x0B, 0x02, 0x01, 0x03, 0x00}},
  };
  // The intact form must be accepted, or the refusals below would prove nothing. Its length 06
  // covers two INTEGERs of three bytes each.
  ASSERT_TRUE(decode_rsa_public_key(Bytes{0x30, 0x06, 0x02, 0x01, 0x0B, 0x02, 0x01, 0x03}).has_value());
  for (const auto& [name, der] : cases) {
    EXPECT_FALSE(decode_rsa_public_key(der).has_value()) << name;
  }
}

TEST(RsaPublicKey, ChecksModulusAndExponent) {
  Bytes modulus_4096(512, 0xFF);
  Bytes modulus_4097(513, 0xFF);
  // One bit in front of 512 full bytes: 1 + 512 * 8 = 4097.
  modulus_4097[0] = 0x01;
  const Bytes modulus_2048(256, 0xFF);
  const std::vector<std::tuple<const char*, RsaPublicKey, bool>> cases = {
      {"usual key", {modulus_2048, {0x01, 0x00, 0x01}}, true},
      {"4096-bit modulus", {modulus_4096, {0x03}}, true},
      {"exponent 2^33 - 1", {modulus_2048, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}}, true},
      {"4097-bit modulus", {modulus_4097, {0x03}}, false},
      {"even modulus", {Bytes(256, 0xFE), {0x03}}, false},
      {"zero modulus", {{}, {0x03}}, false},
      {"even exponent", {modulus_2048, {0x01, 0x00, 0x00}}, false},
      {"exponent 1", {modulus_2048, {0x01}}, false},
      {"exponent 2^33 + 1", {modulus_2048, {0x02, 0x00, 0x00, 0x00, 0x01}}, false},
      {"exponent equal to the modulus", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, false},
  };
  for (const auto& [name, key, accepted] : cases) {
    EXPECT_EQ(check_rsa_public_key(key).has_value(), accepted) << name;
  }
}

}  // namespace
}  // namespace talo
