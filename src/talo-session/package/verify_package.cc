/*
 * Accepts an engine build only if a chain of checks holds: the public key is well formed and of
 * the right size, it verifies the manifest's signature, the manifest's header fits this program,
 * and the manifest describes the engine file exactly. Nothing in the manifest is interpreted
 * before its signature has been verified. The engine is pinned while it is digested, and the later
 * checks and the caller use that pinned object instead of opening the path again.
 */
#include "talo-session/package/verify_package.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/format.h"
#include "base/utf8.h"
#include "platform/crypto.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"

namespace talo {

namespace {

constexpr std::size_t kModulusBytes = 256;
constexpr std::uint64_t kMaxManifestBytes = 1024;

// The lines of a text: each ends at a line feed (a carriage return just before it is dropped
// too), and text after the last line feed, if any, is a last line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // Gives "a" and "b" for "a\r\nb\n", then nothing: a final line feed does not open another, empty
  // line. The returned views point into the text given to the constructor, which must outlive
  // them.
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t end = text_.find('\n', pos_);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, end - pos_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos_ = end + 1;
    }
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Malformed DER and numbers out of range give the same message; the cause attached to it tells
// them apart.
Result<RsaPublicKey> accepted_key(std::span<const std::uint8_t> public_key) {
  auto key = decode_rsa_public_key(public_key);
  if (!key) return Error("clé publique invalide", std::move(key).error());
  if (auto ok = check_rsa_public_key(*key); !ok) return Error("clé publique invalide", std::move(ok).error());
  return key;
}

Status verify_signature(const RsaPublicKey& key, const Bytes& manifest, const Bytes& signature) {
  auto digest = platform::sha256(manifest);
  if (!digest) return Error("signature du manifeste invalide", std::move(digest).error());
  auto ok = platform::rsa_verify_sha256(key.modulus, key.exponent, *digest, signature);
  if (!ok) return Error("signature du manifeste invalide", std::move(ok).error());
  return {};
}

// Compares only as many lines as manifest_header gives. CR LF ends and further lines pass here and
// are caught by the comparison of the full text in verify_package.
Status compare_header(std::string_view build, std::string_view manifest) {
  Lines lines(manifest);
  for (const auto& expected : manifest_header(build)) {
    // A manifest that ends too early is reported like any other mismatch, with this word as the
    // line found.
    const std::string_view found = lines.next().value_or("<absent>");
    if (found != expected) return Error(format_text("paquet incompatible : {}, attendu {}", found, expected));
  }
  return {};
}

// Whether the executable starts as the platform's native programs do: a script (`#!`), or any
// other file that the system would hand to an interpreter, is no engine.
Status check_native(const platform::PinnedExecutable& executable, const std::string& path) {
  std::array<std::uint8_t, kExecutableMagic.size()> head{};
  auto got = executable.read_at(0, head);
  if (!got) return std::move(got).error();
  // A file shorter than the magic gives a short count, so the zero bytes left in head are not
  // taken for file content.
  if (*got != head.size() || as_text(head) != kExecutableMagic) {
    return Error(format_text("un moteur doit être un exécutable natif : {}", path));
  }
  return {};
}

}  // namespace

Result<VerifiedEngine> verify_package(std::string_view package_dir, std::string_view build,
                                      std::span<const std::uint8_t> public_key) {
  // The name becomes part of every path below, so it is limited to the two known builds first.
  if (build != "A" && build != "B") return Error("build inconnu");
  if (public_key.size() > kMaxPublicKeyBytes) return Error("clé publique trop longue");
  auto key = accepted_key(public_key);
  if (!key) return std::move(key).error();
  // Rounded up to whole bytes: 2041 bits give 2048 / 8 = 256, but 2040 give 255. Moduli of 2041 to
  // 2048 bits therefore pass.
  const std::size_t k = (key->modulus_bits() + 7) / 8;
  if (k != kModulusBytes) return Error("taille de clé refusée");

  auto manifest = read_small_file(package_file_path(package_dir, build, kManifestFileName), kMaxManifestBytes);
  if (!manifest) return std::move(manifest).error();
  auto signature = read_small_file(package_file_path(package_dir, build, kSignatureFileName), k);
  if (!signature) return std::move(signature).error();
  if (auto ok = verify_signature(*key, *manifest, *signature); !ok) return std::move(ok).error();

  if (auto bad = validate_utf8(*manifest)) return Error("manifeste illisible", bad->to_error());
  const std::string_view text = as_text(*manifest);
  if (auto ok = compare_header(build, text); !ok) return std::move(ok).error();

  std::string path = package_file_path(package_dir, build, kEngineFileName);
  auto executable = pin_and_digest(path);
  if (!executable) return std::move(executable).error();
  const FileDigest& digest = executable->digest;
  // The only acceptable text is rebuilt from what was digested and compared byte for byte, so no
  // manifest field needs parsing. An added line or a missing final line feed is refused even when
  // properly signed.
  if (manifest_text(build, digest.size, digest.sha256) != text) return Error("binaire différent du manifeste");
  if (auto native = check_native(executable->executable, path); !native) return std::move(native).error();
  return VerifiedEngine{std::move(path), std::move(executable->executable), digest.sha256};
}

}  // namespace talo
