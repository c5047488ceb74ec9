// The PKCS #1 RSAPublicKey structure in DER (a SEQUENCE of two INTEGERs: modulus, public
// exponent): a strict reader, a writer, and the checks a key must pass before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/coding.h"
#include "base/result.h"

namespace talo {

// Both numbers unsigned big-endian, without leading zero bytes.
struct RsaPublicKey {
  Bytes modulus;
  Bytes exponent;

  std::size_t modulus_bits() const;
};

// Reads exactly one DER RSAPublicKey: a wrong tag, an indefinite or non-minimal length, a
// negative or needlessly padded INTEGER, or any byte after the SEQUENCE is refused.
Result<RsaPublicKey> decode_rsa_public_key(std::span<const std::uint8_t> der);

// The modulus must be odd and of at most 4096 bits; the exponent odd, at least 3, below 2^33
// and below the modulus.
Status check_rsa_public_key(const RsaPublicKey& key);

// The DER encoding of the key; leading zero bytes of the inputs are ignored.
Bytes encode_rsa_public_key(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent);

}  // namespace talo
