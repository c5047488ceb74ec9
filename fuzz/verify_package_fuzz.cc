// verify_package over a package directory written from the input: a key (fuzzed, or the
// fuzzer's own good key), a manifest (fuzzed, or the exact one for the executable with a
// fuzzed edit), a signature (fuzzed, or made with the good key over the manifest), an
// executable, and for each file what stands at its path (the file, nothing, a link to a copy,
// a directory). The outcome must be the one that the order of checks gives, with the exact
// texts, and no descriptor may stay open.
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_target.h"
#include "platform/crypto.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"
#include "talo-session/package/verify_package.h"

namespace talo::fuzz {

namespace {

namespace fs = std::filesystem;

// run casts two bits to this type, so the values must stay 0 to 3 without a gap: 0 File, 1 Absent,
// 2 Link, 3 Directory.
enum class Entry : std::uint8_t { File, Absent, Link, Directory };

// What stands at one path of the package. The content is written to the path itself or to the
// link's copy, and is not written for Absent and Directory. The limit is the largest size
// accepted, itself included.
struct PackageFile {
  std::string_view name;
  Entry entry;
  Bytes content;
  std::uint64_t limit;
};

// The key pair made once per process; its signatures are remembered, since signing costs
// far more than a whole verification.
class GoodKey {
 public:
  static GoodKey& get() {
    static GoodKey key;
    return key;
  }

  const Bytes& der() const { return der_; }

  // The map is emptied before the lookup, once it holds 4097 signatures, so the reference returned
  // survives this call. A later call may empty the map and leave that reference dangling, which is
  // why run copies the result at once.
  const Bytes& sign(const Bytes& text) {
    if (signatures_.size() > 4096) signatures_.clear();
    // One lookup serves both cases: a remembered signature is left untouched, and a new text gets
    // an empty entry that is filled below.
    auto [it, inserted] = signatures_.try_emplace(text);
    if (inserted) {
      auto digest = platform::sha256(text);
      check(digest.has_value(), "digest of the manifest");
      auto signature = pair_.sign_sha256(*digest);
      check(signature.has_value(), "signature with the good key");
      it->second = std::move(*signature);
    }
    return it->second;
  }

 private:
  GoodKey() : pair_(generate()) {
    auto numbers = pair_.public_numbers();
    check(numbers.has_value(), "public numbers of the good key");
    der_ = encode_rsa_public_key(numbers->modulus, numbers->exponent);
  }

  static platform::RsaKeyPair generate() {
    auto pair = platform::RsaKeyPair::generate();
    if (!pair) fail("key generation: " + pair.error().one_line());
    return std::move(*pair);
  }

  platform::RsaKeyPair pair_;
  Bytes der_;
  std::map<Bytes, Bytes> signatures_;
};

// A package directory of this process's own, removed when the process ends normally.
class Scratch {
 public:
  static const fs::path& dir() {
    static Scratch scratch;
    return scratch.dir_;
  }

 private:
  // Only chooses the path; run creates the directories for each input.
  Scratch() {
    std::random_device random;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir_ = base / format_text("talo-fuzz-package-{}", static_cast<std::uint64_t>(random()) << 32 | random());
  }
  ~Scratch() {
    std::error_code ignored;
    // The overload with an error code does not throw when removal fails; an exception leaving a
    // destructor would end the process.
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

void write_bytes(const fs::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out.good()) fail("writing " + path.string());
}

void place(const fs::path& build_dir, const fs::path& copies, const PackageFile& f) {
  const fs::path path = build_dir / f.name;
  switch (f.entry) {
    case Entry::File:
      write_bytes(path, f.content);
      // An engine as a package holds it: one that may be executed.
      if (f.name == kEngineFileName) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
      break;
    case Entry::Absent: break;
    case Entry::Link:
      // The copy is an ordinary file with the same bytes, outside the build directory, so
      // following the link would show nothing wrong with the content. The refusal has to come from
      // the link itself.
      write_bytes(copies / f.name, f.content);
      fs::create_symlink(copies / f.name, path);
      break;
    case Entry::Directory: fs::create_directory(path); break;
  }
}

// The iterator's own descriptor is counted too, but in both of run's calls, so it cancels out in
// the comparison. An error ends the loop with the count reached so far.
std::size_t open_descriptors() {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

std::string hex(const platform::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A refusal as the order of checks gives it; `cause` lists the one cause whose text is
// known, or is absent when any non-empty chain of causes will do.
struct Refusal {
  std::string message;
  bool has_cause = false;
  std::optional<std::string> cause;
};

Refusal plain(std::string message) { return {std::move(message), false, std::nullopt}; }
Refusal caused(std::string message, std::optional<std::string> cause = std::nullopt) {
  return {std::move(message), true, std::move(cause)};
}

// The kind of entry is judged before the size, so a link or a directory is refused whatever its
// content. With a limit of 1024, sizes 1 to 1024 pass, while 0 and 1025 are refused.
std::optional<Refusal> file_refusal(const std::string& path, const PackageFile& f) {
  switch (f.entry) {
    case Entry::Absent: return caused(format_text("fichier absent : {}", path));
    case Entry::Link:
    case Entry::Directory: return plain(format_text("fichier non ordinaire : {}", path));
    case Entry::File: break;
  }
  if (f.content.empty() || f.content.size() > f.limit) {
    return plain(format_text("taille refusée ({} octets) : {}", f.content.size(), path));
  }
  return std::nullopt;
}

// The lines of the manifest for the header comparison: each ends at a line feed, with a
// carriage return just before it dropped; text after the last line feed is a last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a line feed, find gives npos, which min turns into the size of the text. The clamp
    // on remove_prefix then drops exactly what is left instead of stepping past the end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The first check that fails decides the text, so moving one changes the answer for inputs with
// several faults. The files must come as manifest, signature, executable, because the binding
// below takes them by position.
std::optional<Refusal> expected_refusal(const std::string& dir, const std::string& build, const Bytes& key,
                                        const std::array<PackageFile, 3>& files) {
  if (build != "A" && build != "B") return plain("build inconnu");
  if (key.size() > 1024) return plain("clé publique trop longue");
  auto decoded = decode_rsa_public_key(key);
  if (!decoded || !check_rsa_public_key(*decoded)) return caused("clé publique invalide");
  // The bit count is rounded up to bytes: 2041 to 2048 bits give 256 and pass, 2040 gives 255 and
  // 2049 gives 257, both refused.
  if ((decoded->modulus_bits() + 7) / 8 != 256) return plain("taille de clé refusée");
  const auto& [manifest, signature, executable] = files;
  // Both files are judged before the signature is verified, the manifest first. The executable
  // waits until the header has matched, so a wrong header hides an absent executable.
  for (const PackageFile* f : {&manifest, &signature}) {
    if (auto refused = file_refusal(package_file_path(dir, build, f->name), *f)) return refused;
  }
  auto digest = platform::sha256(manifest.content);
  check(digest.has_value(), "digest of the manifest");
  if (!platform::rsa_verify_sha256(decoded->modulus, decoded->exponent, *digest, signature.content)) {
    return caused("signature du manifeste invalide");
  }
  if (auto bad = validate_utf8(manifest.content)) return caused("manifeste illisible", bad->text());
  const std::array<std::string, 5> header{"talo-engine-package", "protocol=1", "schema=1", "build=" + build,
                                          "target=" + std::string(kPackageTarget)};
  const auto lines = lines_of(as_text(manifest.content));
  // A manifest that stops early is compared as if it held the placeholder: with only the first
  // line right, the refusal names <absent> where protocol=1 was expected.
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string_view line = i < lines.size() ? lines[i] : "<absent>";
    if (line != header[i]) return plain(format_text("paquet incompatible : {}, attendu {}", line, header[i]));
  }
  if (auto refused = file_refusal(package_file_path(dir, build, kEngineFileName), executable)) return refused;
  auto exe_digest = platform::sha256(executable.content);
  check(exe_digest.has_value(), "digest of the executable");
  // Built by hand instead of with manifest_text, which edited_manifest uses, so the expectation
  // does not rest on that function.
  std::string exact;
  for (const auto& line : header) exact += line + "\n";
  exact += format_text("size={}\nsha256={}\n", executable.content.size(), hex(*exe_digest));
  // This comparison is stricter than the header's. Lines ending in a carriage return and a line
  // feed pass the loop above but are refused here, as are extra lines and a wrong size or digest.
  if (as_text(manifest.content) != exact) return plain("binaire différent du manifeste");
  if (!as_text(executable.content).starts_with(kExecutableMagic)) {
    return plain(format_text("un moteur doit être un exécutable natif : {}", package_file_path(dir, build, kEngineFileName)));
  }
  return std::nullopt;
}

// The exact manifest of the executable, changed by the edit: empty for none, otherwise a
// position, an operation (overwrite, insert, erase) and its bytes.
Bytes edited_manifest(const std::string& build, const Bytes& executable, std::span<const std::uint8_t> edit) {
  auto digest = platform::sha256(executable);
  check(digest.has_value(), "digest of the executable");
  const std::string text = manifest_text(build, executable.size(), hex(*digest));
  Bytes out(text.begin(), text.end());
  // A lone byte counts as no edit, since an edit needs both a position and an operation.
  if (edit.size() < 2) return out;
  // One byte gives positions 0 to 255, held to the end of the text: 255 on a manifest of 200 bytes
  // becomes 200, where an insertion appends.
  const std::size_t at = std::min<std::size_t>(edit[0], out.size());
  const auto payload = edit.subspan(2);
  const auto where = out.begin() + static_cast<std::ptrdiff_t>(at);
  switch (edit[1] % 3) {
    case 0:
      // Overwriting may run past the end and lengthen the text: 5 bytes at 198 of 200 give 203.
      // The resize can move the storage, so the copy computes its iterator afresh instead of using
      // where.
      out.resize(std::max(out.size(), at + payload.size()));
      std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 1: out.insert(where, payload.begin(), payload.end()); break;
    default: {
      // The first payload byte is the number of bytes to erase, 1 if there is none, held to what
      // remains; at the end of the text that is 0.
      const std::size_t count = std::min<std::size_t>(payload.empty() ? 1 : payload[0], out.size() - at);
      out.erase(where, where + static_cast<std::ptrdiff_t>(count));
    }
  }
  return out;
}

// run indexes this with two bits, so it needs four entries. The last two exercise the refusal of
// an unknown build.
constexpr std::array<std::string_view, 4> kBuilds{"A", "B", "C", "AB"};

void run(std::span<const std::uint8_t> data) {
  FuzzInput input(data);
  // Bits 0 to 2 choose key, signature and manifest, bits 3 and 4 the build: 0x0F takes the good
  // key, signs with it, derives the manifest and picks B.
  const std::uint8_t choices = input.byte();
  const std::uint8_t entries = input.byte();
  const auto key_block = input.block();
  const auto manifest_block = input.block();
  const auto signature_block = input.block();
  const Bytes executable(input.rest().begin(), input.rest().end());
  const bool good_key = (choices & 1) != 0;
  const bool signed_by_good_key = (choices & 2) != 0;
  const bool derived_manifest = (choices & 4) != 0;
  const std::string build(kBuilds[(choices >> 3) & 3]);
  // An unknown build still gets a package laid out under A, so the name alone must cause the
  // refusal.
  const std::string build_dir = build == "A" || build == "B" ? build : "A";

  const Bytes key = good_key ? GoodKey::get().der() : Bytes(key_block.begin(), key_block.end());
  Bytes manifest = derived_manifest ? edited_manifest(build_dir, executable, manifest_block)
                                    : Bytes(manifest_block.begin(), manifest_block.end());
  // Signed after the edit, so a changed manifest can carry a valid signature and reach the later
  // checks. This must precede the move of the manifest below.
  Bytes signature =
      signed_by_good_key ? GoodKey::get().sign(manifest) : Bytes(signature_block.begin(), signature_block.end());
  const std::array<PackageFile, 3> files{{
      {kManifestFileName, static_cast<Entry>(entries & 3), std::move(manifest), 1024},
      {kSignatureFileName, static_cast<Entry>((entries >> 2) & 3), std::move(signature), 256},
      {kEngineFileName, static_cast<Entry>((entries >> 4) & 3), executable, kMaxExecutableBytes},
  }};

  const fs::path& dir = Scratch::dir();
  // Clears what the previous input left, since a stale file or link would stand where this input
  // wants something else.
  fs::remove_all(dir);
  fs::create_directories(dir / build_dir);
  fs::create_directories(dir / "copies");
  for (const auto& f : files) place(dir / build_dir, dir / "copies", f);

  const std::size_t descriptors = open_descriptors();
  const auto expected = expected_refusal(dir.string(), build, key, files);
  {
    auto found = verify_package(dir.string(), build, key);
    if (!expected) {
      if (!found) fail("refused a sound package: " + found.error().one_line());
      check_equal(found->path, package_file_path(dir.string(), build, kEngineFileName), "path of the verified engine");
      // One spare byte exposes a file longer than expected: for 10 bytes, reading 11 makes the
      // sizes differ, and a short read does too.
      Bytes pinned(executable.size() + 1);
      auto got = found->executable.read_at(0, pinned);
      check(got.has_value(), "reading the pinned executable");
      pinned.resize(got ? *got : 0);
      check(pinned == executable, "the pinned executable holds the bytes verified");
    } else {
      if (found) fail("accepted a package that should fail with: " + expected->message);
      check_equal(found.error().message(), expected->message, "refusal");
      check_equal(!found.error().causes().empty(), expected->has_cause, "refusal has a cause");
      if (expected->cause) {
        check_equal(found.error().causes().size(), std::size_t{1}, "causes");
        check_equal(found.error().causes()[0], *expected->cause, "cause");
      }
    }
  }
  // The block above has ended, so the result and any descriptor it held are gone before this
  // count.
  check_equal(open_descriptors(), descriptors, "descriptors open after the verification");
}

const TargetRegistration registration("verify_package", run);

}  // namespace

}  // namespace talo::fuzz
