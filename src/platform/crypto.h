// SHA-256 fed in pieces, and RSA as the engine package uses it: 2048-bit key pairs generated
// from the system's random source, RSASSA-PKCS1-v1_5 signatures over SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/coding.h"
#include "base/result.h"

namespace talo::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& o) noexcept;
  Sha256& operator=(Sha256&& o) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of all the bytes fed. A failure of any earlier step is reported here; the
  // object is spent afterwards.
  Result<Sha256Digest> finish();

 private:
  void* context_ = nullptr;
  bool failed_ = false;
};

inline Result<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

// The public half of an RSA key as unsigned big-endian integers without leading zero bytes.
struct RsaPublicNumbers {
  Bytes modulus;
  Bytes exponent;
};

// An RSA key pair held in memory only. Its private exponent, primes and the values derived
// from them are overwritten with zeros when it is released.
class RsaKeyPair {
 public:
  RsaKeyPair(RsaKeyPair&& o) noexcept;
  RsaKeyPair& operator=(RsaKeyPair&& o) noexcept;
  RsaKeyPair(const RsaKeyPair&) = delete;
  RsaKeyPair& operator=(const RsaKeyPair&) = delete;
  ~RsaKeyPair();

  // Two primes, a 2048-bit modulus, public exponent 65537.
  static Result<RsaKeyPair> generate();

  // The RSASSA-PKCS1-v1_5 signature of a SHA-256 digest, as many bytes as the modulus.
  Result<Bytes> sign_sha256(const Sha256Digest& digest) const;
  Result<RsaPublicNumbers> public_numbers() const;

 private:
  explicit RsaKeyPair(void* key) : key_(key) {}
  void* key_ = nullptr;
};

// Checks an RSASSA-PKCS1-v1_5 signature of a SHA-256 digest under the public key given as
// unsigned big-endian modulus and exponent. A signature of another length than the modulus,
// or whose value is not below it, is invalid.
Status rsa_verify_sha256(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent,
                         const Sha256Digest& digest, std::span<const std::uint8_t> signature);

}  // namespace talo::platform
