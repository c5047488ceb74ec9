/*
 * Generates an RSA key pair, signs a manifest for build A and then one for build B, and returns
 * the public half in DER. For each build the engine is digested, the manifest text is made from
 * its size and digest, and the SHA-256 of that text is signed. The first error ends the work.
 */
#include "talo-session/package/seal_package.h"

#include <span>
#include <string>

#include "base/coding.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"

namespace talo {

namespace {

// Writes nothing until digesting, hashing and signing have succeeded, so a missing engine leaves
// the build's earlier manifest and signature as they were.
Status seal_build(std::string_view package_dir, std::string_view build, const platform::RsaKeyPair& key) {
  auto digest = digest_file(package_file_path(package_dir, build, kEngineFileName));
  if (!digest) return std::move(digest).error();
  const std::string text = manifest_text(build, digest->size, digest->sha256);
  auto sha = platform::sha256(text_bytes(text));
  if (!sha) return std::move(sha).error();
  auto signature = key.sign_sha256(*sha);
  if (!signature) return std::move(signature).error();
  // A link planted in place of a package file is refused, never followed.
  using platform::LinkPolicy;
  if (auto ok = platform::write_whole_file(package_file_path(package_dir, build, kManifestFileName), text_bytes(text),
                                           LinkPolicy::Refuse);
      !ok) {
    return ok;
  }
  return platform::write_whole_file(package_file_path(package_dir, build, kSignatureFileName), *signature,
                                    LinkPolicy::Refuse);
}

}  // namespace

Result<Bytes> seal_package(std::string_view package_dir) {
  auto key = platform::RsaKeyPair::generate();
  if (!key) return std::move(key).error();
  // Both builds share the one key, so the single public key returned below verifies either.
  for (std::string_view build : {"A", "B"}) {
    if (auto ok = seal_build(package_dir, build, *key); !ok) return std::move(ok).error();
  }
  auto numbers = key->public_numbers();
  if (!numbers) return std::move(numbers).error();
  return encode_rsa_public_key(numbers->modulus, numbers->exponent);
}

}  // namespace talo
