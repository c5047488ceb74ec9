/*
 * Implements SHA-256 and RSA on OpenSSL's EVP interface. The long-lived objects are kept as void
 * pointers in the classes and cast back here, while temporaries sit in unique_ptr wrappers so that
 * an early error return releases them. Signing and verifying configure the same padding and
 * digest, and must stay in step. Verification rebuilds a key from raw numbers, after length and
 * value checks that need no key. OpenSSL failures go through library_error, which empties the
 * thread's error queue so that a later failure does not report a stale cause.
 */
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/format.h"

namespace talo::platform {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;

constexpr unsigned kModulusBits = 2048;
constexpr unsigned long kPublicExponent = 65537;

// The library's latest error for the calling thread, its queue emptied; `what` names the
// failed call when the library queued nothing.
Error library_error(const char* what) {
  // Read before the clear, which would discard it.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return Error(format_text("{} a échoué", what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text);
}

EVP_MD_CTX* md_context(void* p) { return static_cast<EVP_MD_CTX*>(p); }
EVP_PKEY* pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

// The result is a view into `v`, whose bytes must outlive it. {0, 0, 5} gives {5}; all zeros give
// an empty span.
std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> v) {
  std::size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

// Null when OpenSSL cannot build the number; public_key_from checks for it.
BnPtr to_bignum(std::span<const std::uint8_t> v) {
  return BnPtr(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
}

// Reads one integer of the key as big-endian bytes.
Result<Bytes> bignum_param(const EVP_PKEY* key, const char* name) {
  // Null asks OpenSSL to allocate the number; it then belongs to this function, hence the
  // immediate wrapping below.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return library_error("EVP_PKEY_get_bn_param");
  BnPtr bn(raw);
  // The byte count is the smallest that holds the value, so no leading zeros appear: 65537 takes 3
  // bytes, 01 00 01.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

// Goes from bytes to BIGNUMs, to a parameter list, to a key object holding a public half alone,
// which can verify but not sign.
Result<PkeyPtr> public_key_from(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent) {
  BnPtr n = to_bignum(modulus);
  BnPtr e = to_bignum(exponent);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld) return library_error("OSSL_PARAM_BLD_new");
  // The builder keeps pointers to `n` and `e` and copies their values in OSSL_PARAM_BLD_to_param,
  // so both must stay alive until that call.
  if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return library_error("OSSL_PARAM_BLD_push_BN");
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return library_error("OSSL_PARAM_BLD_to_param");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return library_error("EVP_PKEY_fromdata_init");
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return library_error("EVP_PKEY_fromdata");
  }
  return PkeyPtr(raw);
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // The null test comes first, so a context that could not be allocated is never initialised.
  // Either failure is held in `failed_` until finish reports it.
  failed_ = context_ == nullptr || EVP_DigestInit_ex(md_context(context_), EVP_sha256(), nullptr) != 1;
}

// The source is left with no context and marked failed, so a later update on it does nothing and
// finish returns an error instead of touching a null context.
Sha256::Sha256(Sha256&& o) noexcept
    : context_(std::exchange(o.context_, nullptr)), failed_(std::exchange(o.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  if (this != &o) {
    // Freeing a null context is a no-op, so assigning to a moved-from object works.
    EVP_MD_CTX_free(md_context(context_));
    context_ = std::exchange(o.context_, nullptr);
    failed_ = std::exchange(o.failed_, true);
  }
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(md_context(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // A failure sticks: later pieces are skipped, since a digest lacking one piece would be wrong.
  if (!failed_) failed_ = EVP_DigestUpdate(md_context(context_), bytes.data(), bytes.size()) != 1;
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest;
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(md_context(context_), digest.data(), &size) != 1 || size != digest.size()) {
    // Set on both paths, so a second finish returns an error rather than finalising the same
    // context twice.
    failed_ = true;
    return library_error("SHA-256");
  }
  failed_ = true;
  return digest;
}

RsaKeyPair::RsaKeyPair(RsaKeyPair&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}

RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(pkey(key_));
    key_ = std::exchange(o.key_, nullptr);
  }
  return *this;
}

// The library frees the private exponent, the primes and the CRT values with BN_clear_free,
// which overwrites their digits before releasing them.
RsaKeyPair::~RsaKeyPair() { EVP_PKEY_free(pkey(key_)); }

// Configures a key generation context, then generates. The options must be set between the init
// call and EVP_PKEY_generate.
Result<RsaKeyPair> RsaKeyPair::generate() {
  // The library's default generator, seeded from the operating system's random source.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return library_error("EVP_PKEY_keygen_init");
  BnPtr e(BN_new());
  if (!e || BN_set_word(e.get(), kPublicExponent) != 1) return library_error("BN_set_word");
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kModulusBits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1) {
    return library_error("EVP_PKEY_CTX_set_rsa_keygen");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1) return library_error("EVP_PKEY_generate");
  return RsaKeyPair(raw);
}

// Signs the digest as given, without hashing it again. Naming SHA-256 as the signature digest
// makes OpenSSL put the algorithm's identifier in the padded block, which verification expects.
Result<Bytes> RsaKeyPair::sign_sha256(const Sha256Digest& digest) const {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey(key_), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return library_error("EVP_PKEY_sign_init");
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return library_error("EVP_PKEY_CTX_set_signature_md");
  }
  std::size_t size = 0;
  // With a null buffer this call signs nothing and stores the largest possible signature size in
  // `size`.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1) {
    return library_error("EVP_PKEY_sign");
  }
  Bytes signature(size);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
    return library_error("EVP_PKEY_sign");
  }
  // The second call replaced `size` with the length actually written.
  signature.resize(size);
  return signature;
}

Result<RsaPublicNumbers> RsaKeyPair::public_numbers() const {
  auto n = bignum_param(pkey(key_), OSSL_PKEY_PARAM_RSA_N);
  if (!n) return std::move(n).error();
  auto e = bignum_param(pkey(key_), OSSL_PKEY_PARAM_RSA_E);
  if (!e) return std::move(e).error();
  return RsaPublicNumbers{std::move(*n), std::move(*e)};
}

Status rsa_verify_sha256(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent,
                         const Sha256Digest& digest, std::span<const std::uint8_t> signature) {
  const auto n = without_leading_zeros(modulus);
  // Measured against the stripped modulus: one given as 257 bytes with a leading zero still needs
  // a 256-byte signature.
  if (signature.size() != n.size()) {
    return Error(format_text("longueur de signature {} au lieu de {} octets", signature.size(), n.size()));
  }
  // Same length: the big-endian byte strings compare as the numbers do.
  if (!std::lexicographical_compare(signature.begin(), signature.end(), n.begin(), n.end())) {
    // Equal strings end here too, as neither is less: a signature equal to the modulus, or an
    // empty one under an empty modulus.
    return Error("signature non inférieure au module");
  }
  auto key = public_key_from(n, exponent);
  if (!key) return std::move(key).error();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return library_error("EVP_PKEY_verify_init");
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return library_error("EVP_PKEY_CTX_set_signature_md");
  }
  // The result is 0 for a signature that does not match and negative for other failures; comparing
  // with 1 turns both into an error.
  if (EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) != 1) {
    return library_error("EVP_PKEY_verify");
  }
  return {};
}

}  // namespace talo::platform
