/*
 * Implements SHA-256 and RSA on the Windows CNG functions. Hash and key handles are kept as void
 * pointers in the classes and cast back here; the algorithm providers behind them are opened on
 * first use and stay open. Public keys travel as one blob, a header followed by exponent and
 * modulus, which public_numbers takes apart and rsa_verify_sha256 puts together. Signing and
 * verifying share sha256_padding, so both name the same digest.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "platform/system_error.h"

namespace talo::platform {

namespace {

constexpr ULONG kModulusBits = 2048;

// Success and informational codes are zero or above; warnings and errors have the top bit set and
// are negative.
bool ok(NTSTATUS status) { return status >= 0; }

// The failed call's name, with the status turned into the system's own error.
Error library_error(const char* what, NTSTATUS status) {
  return Error(format_text("{} a échoué", what), system_error(static_cast<int>(::RtlNtStatusToDosError(status))));
}

enum class Algorithm { Sha256, Rsa };

// Keeps the status beside the handle, so that a failed opening is reported with its cause on later
// calls too.
struct OpenedProvider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

OpenedProvider open_provider(const wchar_t* name) {
  OpenedProvider o;
  o.status = ::BCryptOpenAlgorithmProvider(&o.handle, name, nullptr, 0);
  return o;
}

// Algorithm providers are opened once and shared by every thread, as the system allows.
Result<BCRYPT_ALG_HANDLE> provider(Algorithm algorithm) {
  // Function-local statics are initialised once even when threads race here. The first call opens
  // both providers, whichever one it asks for, and a failed opening is not retried.
  static const OpenedProvider sha = open_provider(BCRYPT_SHA256_ALGORITHM);
  static const OpenedProvider rsa = open_provider(BCRYPT_RSA_ALGORITHM);
  const OpenedProvider& o = algorithm == Algorithm::Sha256 ? sha : rsa;
  if (!ok(o.status)) return library_error("BCryptOpenAlgorithmProvider", o.status);
  return o.handle;
}

BCRYPT_HASH_HANDLE hash(void* p) { return static_cast<BCRYPT_HASH_HANDLE>(p); }
BCRYPT_KEY_HANDLE key_handle(void* p) { return static_cast<BCRYPT_KEY_HANDLE>(p); }

// The result is a view into `v`, whose bytes must outlive it; all zeros give an empty span.
std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> v) {
  std::size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

// Expects no leading zero byte: the bytes after the first count 8 bits each, the first its
// significant bits. For 01 00 01 that is 2 × 8 + 1 = 17.
ULONG bit_length(std::span<const std::uint8_t> v) {
  if (v.empty()) return 0;
  ULONG bits = static_cast<ULONG>(v.size() - 1) * 8;
  for (std::uint8_t top = v[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// Naming the digest makes the system put SHA-256's identifier in the padded block, when signing as
// when verifying.
BCRYPT_PKCS1_PADDING_INFO sha256_padding() { return BCRYPT_PKCS1_PADDING_INFO{BCRYPT_SHA256_ALGORITHM}; }

// Owns an imported key, destroying it on whichever return is taken. Not copyable, as two owners
// would destroy one handle twice.
class Key {
 public:
  explicit Key(BCRYPT_KEY_HANDLE h) : h_(h) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { ::BCryptDestroyKey(h_); }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_;
};

}  // namespace

Sha256::Sha256() {
  auto alg = provider(Algorithm::Sha256);
  BCRYPT_HASH_HANDLE h = nullptr;
  // The provider is tested first, so a failed result is not dereferenced. On that path `h` stays
  // null and the destructor has nothing to destroy.
  failed_ = !alg || !ok(::BCryptCreateHash(*alg, &h, nullptr, 0, nullptr, 0, 0));
  context_ = h;
}

// The source is left without a handle and marked failed, so update skips it and finish returns an
// error.
Sha256::Sha256(Sha256&& o) noexcept
    : context_(std::exchange(o.context_, nullptr)), failed_(std::exchange(o.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  if (this != &o) {
    if (context_ != nullptr) ::BCryptDestroyHash(hash(context_));
    context_ = std::exchange(o.context_, nullptr);
    failed_ = std::exchange(o.failed_, true);
  }
  return *this;
}

Sha256::~Sha256() {
  if (context_ != nullptr) ::BCryptDestroyHash(hash(context_));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  while (!failed_ && !bytes.empty()) {
    // The length parameter is a 32-bit ULONG while a span may be longer, so larger input goes in
    // several calls. Empty input makes no call at all.
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), ULONG_MAX));
    // The parameter is not declared const, but the data is only read.
    failed_ = !ok(::BCryptHashData(hash(context_), const_cast<PUCHAR>(bytes.data()), n, 0));
    bytes = bytes.subspan(n);
  }
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest;
  if (failed_) return Error("SHA-256 a échoué");
  // Set before the call, so the object is spent whether finishing succeeds or not.
  failed_ = true;
  const NTSTATUS status = ::BCryptFinishHash(hash(context_), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!ok(status)) return library_error("BCryptFinishHash", status);
  return digest;
}

RsaKeyPair::RsaKeyPair(RsaKeyPair&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}

RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&& o) noexcept {
  if (this != &o) {
    if (key_ != nullptr) ::BCryptDestroyKey(key_handle(key_));
    key_ = std::exchange(o.key_, nullptr);
  }
  return *this;
}

// The private half lives only inside the key object, which the system overwrites when it is
// destroyed; it is never exported.
RsaKeyPair::~RsaKeyPair() {
  if (key_ != nullptr) ::BCryptDestroyKey(key_handle(key_));
}

Result<RsaKeyPair> RsaKeyPair::generate() {
  // Two primes and the public exponent 65537, drawn from the system's random source.
  auto alg = provider(Algorithm::Rsa);
  if (!alg) return std::move(alg).error();
  BCRYPT_KEY_HANDLE h = nullptr;
  NTSTATUS status = ::BCryptGenerateKeyPair(*alg, &h, kModulusBits, 0);
  if (!ok(status)) return library_error("BCryptGenerateKeyPair", status);
  // Owns the handle before it is finalised, so that a failure below still destroys it. The key
  // cannot be used until BCryptFinalizeKeyPair has succeeded.
  RsaKeyPair pair(h);
  status = ::BCryptFinalizeKeyPair(h, 0);
  if (!ok(status)) return library_error("BCryptFinalizeKeyPair", status);
  return pair;
}

Result<Bytes> RsaKeyPair::sign_sha256(const Sha256Digest& digest) const {
  BCRYPT_PKCS1_PADDING_INFO padding = sha256_padding();
  auto* input = const_cast<PUCHAR>(digest.data());
  const auto input_size = static_cast<ULONG>(digest.size());
  ULONG size = 0;
  // With no output buffer this call only stores the needed size, 256 bytes for a 2048-bit key; the
  // second call signs.
  NTSTATUS status = ::BCryptSignHash(key_handle(key_), &padding, input, input_size, nullptr, 0, &size, BCRYPT_PAD_PKCS1);
  if (!ok(status)) return library_error("BCryptSignHash", status);
  Bytes signature(size);
  status = ::BCryptSignHash(key_handle(key_), &padding, input, input_size, signature.data(), size, &size,
                            BCRYPT_PAD_PKCS1);
  if (!ok(status)) return library_error("BCryptSignHash", status);
  signature.resize(size);
  return signature;
}

Result<RsaPublicNumbers> RsaKeyPair::public_numbers() const {
  ULONG size = 0;
  // Asks for the blob's size first, as sign_sha256 does for the signature.
  NTSTATUS status = ::BCryptExportKey(key_handle(key_), nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0);
  if (!ok(status)) return library_error("BCryptExportKey", status);
  Bytes blob(size);
  status = ::BCryptExportKey(key_handle(key_), nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), size, &size, 0);
  if (!ok(status)) return library_error("BCryptExportKey", status);
  // The header, then the exponent and the modulus, both big-endian.
  BCRYPT_RSAKEY_BLOB header;
  // Copied out rather than cast, so the byte buffer's alignment does not matter.
  std::memcpy(&header, blob.data(), sizeof header);
  const std::span<const std::uint8_t> rest = std::span(blob).subspan(sizeof header);
  // Exponent first in the blob, modulus first in the result: with a 3-byte exponent, the modulus
  // starts at offset 3 of `rest`. Both are stripped because RsaPublicNumbers promises no leading
  // zeros.
  const auto e = without_leading_zeros(rest.first(header.cbPublicExp));
  const auto n = without_leading_zeros(rest.subspan(header.cbPublicExp, header.cbModulus));
  return RsaPublicNumbers{Bytes(n.begin(), n.end()), Bytes(e.begin(), e.end())};
}

Status rsa_verify_sha256(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent,
                         const Sha256Digest& digest, std::span<const std::uint8_t> signature) {
  const auto n = without_leading_zeros(modulus);
  const auto e = without_leading_zeros(exponent);
  if (signature.size() != n.size()) {
    return Error(format_text("longueur de signature {} au lieu de {} octets", signature.size(), n.size()));
  }
  // Same length: the big-endian byte strings compare as the numbers do.
  if (!std::lexicographical_compare(signature.begin(), signature.end(), n.begin(), n.end())) {
    // Equal strings end here too, including an empty signature under an empty modulus.
    return Error("signature non inférieure au module");
  }
  auto alg = provider(Algorithm::Rsa);
  if (!alg) return std::move(alg).error();

  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // Taken from the stripped modulus: 256 bytes starting at 0x80 or above give 255 × 8 + 8 = 2048.
  header.BitLength = bit_length(n);
  header.cbPublicExp = static_cast<ULONG>(e.size());
  header.cbModulus = static_cast<ULONG>(n.size());
  Bytes blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  // The order is fixed by the blob format, and the header's two sizes tell the system where the
  // exponent ends and the modulus begins.
  blob.insert(blob.end(), e.begin(), e.end());
  blob.insert(blob.end(), n.begin(), n.end());
  BCRYPT_KEY_HANDLE h = nullptr;
  NTSTATUS status = ::BCryptImportKeyPair(*alg, nullptr, BCRYPT_RSAPUBLIC_BLOB, &h, blob.data(),
                                          static_cast<ULONG>(blob.size()), 0);
  if (!ok(status)) return library_error("BCryptImportKeyPair", status);
  // Wrapped only after a successful import, so the destructor has a real handle to destroy.
  Key key(h);

  BCRYPT_PKCS1_PADDING_INFO padding = sha256_padding();
  status = ::BCryptVerifySignature(key.get(), &padding, const_cast<PUCHAR>(digest.data()),
                                   static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                                   static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
  // A signature that does not match also comes back as a failing status, so it takes this path
  // like any other error.
  if (!ok(status)) return library_error("BCryptVerifySignature", status);
  return {};
}

}  // namespace talo::platform
