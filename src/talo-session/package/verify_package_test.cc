/*
 * Checks verify_package mostly through a table of refusals: each case starts from a freshly sealed
 * stub package, spoils it or the key, and states the message and the kind of cause expected. The
 * cases follow the order of the checks in verify_package, and where a late check is meant the
 * manifest is signed again so that the earlier ones pass. Separate tests cover links, which not
 * every system can make, the acceptance of an intact package, and the pinned bytes after the
 * engine file has been rewritten and renamed.
 */
#include "talo-session/package/verify_package.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/format.h"
#include "platform/system_error.h"
#include "talo-session/package/package_test_support.h"

namespace talo {
namespace {

using test::fs::path;
using test::ScratchDir;
using test::StubPackage;

// The system's texts for a missing file and for a missing directory on its path.
#ifdef _WIN32
const std::string kNoSuchFile = platform::system_error(2).message();       // ERROR_FILE_NOT_FOUND
// Windows has separate codes for a missing file and a missing directory on the way to it, so the
// cases keep the two apart.
const std::string kNoSuchDirectory = platform::system_error(3).message();  // ERROR_PATH_NOT_FOUND
#else
const std::string kNoSuchFile = "No such file or directory (os error 2)";
// POSIX systems report ENOENT for both.
const std::string kNoSuchDirectory = kNoSuchFile;
#endif

// What must stand behind the error's own message. None demands no cause and Some at least one,
// whose text is not compared; the other three demand exactly one cause with a known system text.
enum class Cause { None, Some, NoSuchFile, NoSuchDirectory, PermissionDenied };

// One way to spoil a package or key and the error it must give. The functions run only when the
// case does, because paths and messages depend on the scratch directory of that run.
struct Refusal {
  const char* name;
  std::function<void(const StubPackage&)> change;       // applied to a freshly sealed package
  std::function<Bytes()> key;                           // null: the key that signed the package
  std::string build;
  std::function<std::string(const StubPackage&)> message;
  Cause cause;
};

// For messages that do not name a file; the package is ignored.
std::function<std::string(const StubPackage&)> text(std::string s) {
  return [s](const StubPackage&) { return s; };
}

// For messages that name a file of the package. The lambda copies the pointer and the views, not
// the characters, so the strings passed in must live as long as the case.
std::function<std::string(const StubPackage&)> about_file(const char* pattern, std::string_view build,
                                                          std::string_view name) {
  return [=](const StubPackage& p) { return format_text(pattern, p.file(build, name)); };
}

// Keeps views of build and name, under the same condition as about_file.
std::function<std::string(const StubPackage&)> size_refused(std::uint64_t size, std::string_view build,
                                                            std::string_view name) {
  return [=](const StubPackage& p) {
    return format_text("taille refusée ({} octets) : {}", size, p.file(build, name));
  };
}

// The fixture is read when the case runs, not when the table is built.
std::function<Bytes()> key_file(const char* name) {
  return [name] { return test::fixture(name); };
}

// The signing key with its DER bytes changed by `edit`.
std::function<Bytes()> edited_key(std::function<void(Bytes&)> edit) {
  // Each call edits its own copy, so the signing key shared by the other cases stays intact.
  return [edit] {
    Bytes der = test::SigningKey::get().public_der;
    edit(der);
    return der;
  };
}

// Gives a changed manifest a valid signature, so that the case reaches the checks that come after
// the signature.
void resign(const StubPackage& p, std::string_view build, std::string text) { p.sign_manifest(build, text); }

// The link leads to an unchanged copy of the file, so its content would pass; only its being a
// link can be the reason for the refusal.
void replace_by_link(const StubPackage& p, std::string_view build, std::string_view name) {
  const path target = path(p.dir()) / (std::string(name) + ".copy");
  test::fs::copy_file(p.file(build, name), target);
  test::fs::remove(p.file(build, name));
  test::fs::create_symlink(target, p.file(build, name));
}

void replace_by_directory(const StubPackage& p, std::string_view build, std::string_view name) {
  test::fs::remove(p.file(build, name));
  test::fs::create_directory(p.file(build, name));
}

// Puts a carriage return before each line feed: "a\nb\n" becomes "a\r\nb\r\n".
std::string with_crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// For "a\nb\nc\n" and 2, end moves from 0 to 2 to 4 and "a\nb\n" is returned. The text must hold
// at least count line feeds: a failed search gives npos, and npos + 1 wraps to 0, so the count
// would start again from the beginning.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

const std::vector<Refusal>& refusals() {
  using namespace std::string_literals;
  const auto manifest = kManifestFileName;
  const auto signature = kSignatureFileName;
  const auto engine = kEngineFileName;
  // The fixture keys stop at different checks. Moduli of 1024 and 3072 bits give 128 and 384 bytes
  // and fail the size test, while 6144 bits already exceed the 4096 that check_rsa_public_key
  // allows. The modulus of 8192 bits fills 1024 bytes by itself, so with its DER headers the key
  // is too long to be decoded at all. The 2041-bit key rounds up to 256 bytes and gets as far as
  // the signature.
  static const std::vector<Refusal> cases = {
      // The key, checked before any file is looked at.
      {"key of 1025 bytes, package missing",
       [](const StubPackage& p) { test::fs::remove_all(p.dir()); }, [] { return Bytes(1025, 0x30); }, "A",
       text("clé publique trop longue"), Cause::None},
      {"empty key", nullptr, [] { return Bytes(); }, "A", text("clé publique invalide"), Cause::Some},
      {"PEM text", nullptr, key_file("rsa2048.pem"), "A", text("clé publique invalide"), Cause::Some},
      {"SubjectPublicKeyInfo", nullptr, key_file("rsa2048.spki.der"), "A", text("clé publique invalide"), Cause::Some},
      {"trailing line feed", nullptr, edited_key([](Bytes& k) { k.push_back('\n'); }), "A",
       text("clé publique invalide"), Cause::Some},
      {"non-minimal SEQUENCE length", nullptr,
       edited_key([](Bytes& k) {
         // The length is still 266 and the content is untouched, so only the longer way of writing
         // it can be refused.
         k[1] = 0x83;  // 30 82 01 0A becomes 30 83 00 01 0A
         k.insert(k.begin() + 2, 0x00);
       }),
       "A", text("clé publique invalide"), Cause::Some},
      {"exponent INTEGER padded with a zero byte", nullptr,
       edited_key([](Bytes& k) {
         // The low length byte goes from 0A to 0B, 266 to 267, without a carry.
         k[3] += 1;                      // SEQUENCE length
         // This index counts from the end and must be used before the insertion below shifts it.
         // The exponent keeps its value, 65537, so only the padding is wrong.
         k[k.size() - 4] += 1;           // 02 03 01 00 01 becomes 02 04 00 01 00 01
         k.insert(k.end() - 3, 0x00);
       }),
       "A", text("clé publique invalide"), Cause::Some},
      {"modulus of 1024 bits", nullptr, key_file("rsa1024.der"), "A", text("taille de clé refusée"), Cause::None},
      {"modulus of 2041 bits passes the size check", nullptr, key_file("rsa2041.der"), "A",
       text("signature du manifeste invalide"), Cause::Some},
      {"modulus of 2048 bits, another key", nullptr, key_file("rsa2048.der"), "A",
       text("signature du manifeste invalide"), Cause::Some},
      {"modulus of 3072 bits", nullptr, key_file("rsa3072.der"), "A", text("taille de clé refusée"), Cause::None},
      {"modulus of 6144 bits", nullptr, key_file("rsa6144.der"), "A", text("clé publique invalide"), Cause::Some},
      {"modulus of 8192 bits", nullptr, key_file("rsa8192.der"), "A", text("clé publique trop longue"), Cause::None},
      {"build C", nullptr, nullptr, "C", text("build inconnu"), Cause::None},
      {"build AB", nullptr, nullptr, "AB", text("build inconnu"), Cause::None},
      {"build a", nullptr, nullptr, "a", text("build inconnu"), Cause::None},

      // Missing files, in the order they are read.
      {"missing build directory", [](const StubPackage& p) { test::fs::remove_all(path(p.dir()) / "B"); }, nullptr,
       "B", about_file("fichier absent : {}", "B", manifest), Cause::NoSuchDirectory},
      {"manifest and signature missing: the manifest is reported",
       [](const StubPackage& p) {
         // With both files gone, the message shows which of them is read first.
         test::fs::remove(p.file("A", kManifestFileName));
         test::fs::remove(p.file("A", kSignatureFileName));
       },
       nullptr, "A", about_file("fichier absent : {}", "A", manifest), Cause::NoSuchFile},
      {"missing signature", [](const StubPackage& p) { test::fs::remove(p.file("A", kSignatureFileName)); },
       nullptr, "A", about_file("fichier absent : {}", "A", signature), Cause::NoSuchFile},
      {"missing executable", [](const StubPackage& p) { test::fs::remove(p.file("B", kEngineFileName)); }, nullptr,
       "B", about_file("fichier absent : {}", "B", engine), Cause::NoSuchFile},

      // Directories in place of each file.
      {"manifest is a directory", [](const StubPackage& p) { replace_by_directory(p, "A", kManifestFileName); },
       nullptr, "A", about_file("fichier non ordinaire : {}", "A", manifest), Cause::None},
      {"signature is a directory", [](const StubPackage& p) { replace_by_directory(p, "A", kSignatureFileName); },
       nullptr, "A", about_file("fichier non ordinaire : {}", "A", signature), Cause::None},
      {"executable is a directory", [](const StubPackage& p) { replace_by_directory(p, "A", kEngineFileName); },
       nullptr, "A", about_file("fichier non ordinaire : {}", "A", engine), Cause::None},

      // Size limits of the small files.
      {"manifest of 1025 bytes", [](const StubPackage& p) { resign(p, "A", std::string(1025, 'x')); }, nullptr, "A",
       size_refused(1025, "A", manifest), Cause::None},
      {"manifest of 1024 bytes passes the size check",
       [](const StubPackage& p) {
         // The filler and its line feed bring the text to exactly 1024 bytes. The header in front
         // is intact, so the signature and header checks pass and the comparison of the full text
         // refuses the added line.
         std::string m = p.expected_manifest("A");
         m += std::string(1024 - m.size() - 1, 'x') + "\n";
         resign(p, "A", m);
       },
       nullptr, "A", text("binaire différent du manifeste"), Cause::None},
      {"empty manifest", [](const StubPackage& p) { test::write_file(p.file("A", kManifestFileName), ""); }, nullptr,
       "A", size_refused(0, "A", manifest), Cause::None},
      {"empty signature", [](const StubPackage& p) { test::write_file(p.file("B", kSignatureFileName), ""); },
       nullptr, "B", size_refused(0, "B", signature), Cause::None},
      {"signature of 257 bytes",
       [](const StubPackage& p) { test::write_file(p.file("A", kSignatureFileName), Bytes(257, 1)); }, nullptr, "A",
       size_refused(257, "A", signature), Cause::None},
      {"signature of 255 bytes",
       [](const StubPackage& p) {
         // The modulus size is only an upper limit when the file is read, so 255 bytes get through
         // and are refused by the signature check instead.
         Bytes sig = test::read_file(p.file("A", kSignatureFileName));
         sig.pop_back();
         test::write_file(p.file("A", kSignatureFileName), sig);
       },
       nullptr, "A", text("signature du manifeste invalide"), Cause::Some},
      {"signature not below the modulus",
       [](const StubPackage& p) { test::write_file(p.file("A", kSignatureFileName), Bytes(256, 0xFF)); }, nullptr,
       "A", text("signature du manifeste invalide"), Cause::Some},

      // The signature covers every byte of the manifest.
      {"size line changed without a new signature",
       [](const StubPackage& p) {
         std::string m = p.expected_manifest("A");
         // Overwrites the first digit of the size and keeps the old signature. The size must not
         // begin with 9, or the text would not change.
         m.replace(m.find("size=") + 5, 1, "9");
         test::write_file(p.file("A", kManifestFileName), m);
       },
       nullptr, "A", text("signature du manifeste invalide"), Cause::Some},

      // Header, form and executable, with valid signatures.
      {"not UTF-8", [](const StubPackage& p) { resign(p, "A", p.expected_manifest("A") + "\xC3(\n"); }, nullptr, "A",
       text("manifeste illisible"), Cause::Some},
      {"manifest of build A in directory B",
       [](const StubPackage& p) {
         // Removed first: mingw-w64's libstdc++ 12 fails overwrite_existing with "File exists".
         for (auto name : {kManifestFileName, kSignatureFileName}) {
           // The signature is copied along with the manifest and is valid under the same key, so
           // the build line of the header is what gives the swap away.
           test::fs::remove(p.file("B", name));
           test::fs::copy_file(p.file("A", name), p.file("B", name));
         }
       },
       nullptr, "B", text("paquet incompatible : build=A, attendu build=B"), Cause::None},
      {"manifest of four lines",
       [](const StubPackage& p) { resign(p, "A", first_lines(p.expected_manifest("A"), 4)); }, nullptr, "A",
       text("paquet incompatible : <absent>, attendu target="s + std::string(kPackageTarget)), Cause::None},
      {"other protocol",
       [](const StubPackage& p) {
         std::string m = p.expected_manifest("A");
         // Both strings have ten characters, so the other lines stay as they were and this one is
         // the first mismatch.
         m.replace(m.find("protocol=1"), 10, "protocol=2");
         resign(p, "A", m);
       },
       nullptr, "A", text("paquet incompatible : protocol=2, attendu protocol=1"), Cause::None},
      {"CR LF line ends", [](const StubPackage& p) { resign(p, "A", with_crlf(p.expected_manifest("A"))); }, nullptr,
       "A", text("binaire différent du manifeste"), Cause::None},
      {"a line after the digest", [](const StubPackage& p) { resign(p, "A", p.expected_manifest("A") + "extra\n"); },
       nullptr, "A", text("binaire différent du manifeste"), Cause::None},
      {"no final line feed",
       [](const StubPackage& p) {
         std::string m = p.expected_manifest("A");
         // The header comparison accepts a last line without a line feed, so this difference shows
         // only when the full text is compared.
         m.pop_back();
         resign(p, "A", m);
       },
       nullptr, "A", text("binaire différent du manifeste"), Cause::None},
      {"executable changed by one byte",
       [](const StubPackage& p) {
         Bytes exe = test::read_file(p.file("B", kEngineFileName));
         // The size stays the same, so only the digest can reveal the change. The first byte also
         // belongs to the magic, yet the manifest message is expected, because that comparison
         // comes before the check for a native program.
         exe[0] ^= 1;
         test::write_file(p.file("B", kEngineFileName), exe);
       },
       nullptr, "B", text("binaire différent du manifeste"), Cause::None},
      {"executable of another size",
       [](const StubPackage& p) { test::write_file(p.file("B", kEngineFileName), "engine build B, longer\n"); },
       nullptr, "B", text("binaire différent du manifeste"), Cause::None},
      {"empty executable", [](const StubPackage& p) { test::write_file(p.file("A", kEngineFileName), ""); }, nullptr,
       "A", size_refused(0, "A", engine), Cause::None},
      {"sparse executable of 1073741825 bytes",
       [](const StubPackage& p) { test::fs::resize_file(p.file("A", kEngineFileName), kMaxExecutableBytes + 1); },
       nullptr, "A", size_refused(kMaxExecutableBytes + 1, "A", engine), Cause::None},

      // What the system would not start, even sealed.
      {"sealed script",
       [](const StubPackage& p) {
         // The script must be in place before the manifest is made and signed, so that size and
         // digest match it and the refusal comes from its first bytes alone.
         test::write_file(p.file("B", kEngineFileName), "#!/bin/sh\nexit 0\n");
         p.sign_manifest("B", p.expected_manifest("B"));
       },
       nullptr, "B", about_file("un moteur doit être un exécutable natif : {}", "B", engine), Cause::None},
#ifndef _WIN32
      // Windows has no such bit: its launch checks the file's rights itself.
      {"executable without execute permission",
       [](const StubPackage& p) {
         // Content, manifest and signature stay valid; only the right to run the file is taken
         // away, for owner, group and others.
         test::fs::permissions(p.file("A", kEngineFileName),
                               test::fs::perms::owner_exec | test::fs::perms::group_exec | test::fs::perms::others_exec,
                               test::fs::perm_options::remove);
       },
       nullptr, "A", about_file("exécution refusée : {}", "A", engine), Cause::PermissionDenied},
#endif
  };
  return cases;
}

// Every case gets its own scratch directory and package, so the damage done by one cannot reach
// the next.
void expect_refusal(const Refusal& c) {
  SCOPED_TRACE(c.name);
  ScratchDir scratch;
  StubPackage package(scratch / "pkg");
  if (c.change) c.change(package);
  // The key is made after the package has been changed; a case without one uses the key the
  // package was signed with.
  const Bytes key = c.key ? c.key() : test::SigningKey::get().public_der;
  auto verified = verify_package(package.dir(), c.build, key);
  ASSERT_FALSE(verified.has_value());
  const Error& e = verified.error();
  // The message is built only now because it may hold a path inside this run's directory.
  EXPECT_EQ(e.message(), c.message(package));
  // The message alone would not show whether the system's reason was kept, so the causes are
  // checked as well.
  switch (c.cause) {
    case Cause::None: EXPECT_TRUE(e.causes().empty()) << e.one_line(); break;
    case Cause::Some: EXPECT_FALSE(e.causes().empty()); break;
    case Cause::NoSuchFile:
    case Cause::NoSuchDirectory:
      ASSERT_EQ(e.causes().size(), 1u);
      EXPECT_EQ(e.causes()[0], c.cause == Cause::NoSuchFile ? kNoSuchFile : kNoSuchDirectory);
      break;
    case Cause::PermissionDenied:
      ASSERT_EQ(e.causes().size(), 1u);
      EXPECT_EQ(e.causes()[0], "Permission denied (os error 13)");
      break;
  }
}

TEST(VerifyPackage, RefusesEachFaultWithItsMessage) {
  // The table is walked in one test; SCOPED_TRACE in expect_refusal puts the name of the case into
  // its failures.
  for (const Refusal& c : refusals()) expect_refusal(c);
}

TEST(VerifyPackage, RefusesLinksInPlaceOfFiles) {
  bool links = false;
  {
    ScratchDir probe;
    links = test::links_can_be_made(probe.path());
  }
  // GTEST_SKIP returns only from the function it stands in, so the question is settled here and
  // not inside expect_refusal.
  if (!links) GTEST_SKIP() << test::kNoLinksHere;
  // These strings are declared before the cases and so outlive them, as about_file requires.
  const std::string manifest(kManifestFileName), signature(kSignatureFileName), engine(kEngineFileName);
  const Refusal cases[] = {
      {"manifest is a link to an intact copy", [](const StubPackage& p) { replace_by_link(p, "A", kManifestFileName); },
       nullptr, "A", about_file("fichier non ordinaire : {}", "A", manifest), Cause::None},
      {"signature is a link to an intact copy",
       [](const StubPackage& p) { replace_by_link(p, "A", kSignatureFileName); }, nullptr, "A",
       about_file("fichier non ordinaire : {}", "A", signature), Cause::None},
      {"executable is a link to an intact copy", [](const StubPackage& p) { replace_by_link(p, "B", kEngineFileName); },
       nullptr, "B", about_file("fichier non ordinaire : {}", "B", engine), Cause::None},
  };
  for (const Refusal& c : cases) expect_refusal(c);
}

TEST(VerifyPackage, AcceptsASealedPackage) {
  ScratchDir scratch;
  StubPackage package(scratch / "pkg");
  for (std::string_view build : {"A", "B"}) {
    auto verified = verify_package(package.dir(), build, test::SigningKey::get().public_der);
    ASSERT_TRUE(verified.has_value()) << verified.error().one_line();
    // The path is given back in the same form the package uses, not resolved or rewritten.
    EXPECT_EQ(verified->path, package.file(build, kEngineFileName));
  }
}

// What a launch starts is pinned at verification: a file rewritten in place afterwards, or
// renamed and put back with other bytes, changes nothing of the bytes pinned, which are a copy
// of the host's own.
TEST(VerifyPackage, TheVerifiedBytesStayWhatWasDigestedWhateverHappensToTheFile) {
  ScratchDir scratch;
  StubPackage package(scratch / "pkg");
  const std::string engine = package.file("A", kEngineFileName);
  const Bytes sealed = test::read_file(engine);
  // Seven bytes longer than the engine and filled with another value, so neither size nor content
  // could be mistaken for the sealed file.
  const Bytes other(sealed.size() + 7, 0x5A);

  auto verified = verify_package(package.dir(), "A", test::SigningKey::get().public_der);
  ASSERT_TRUE(verified.has_value()) << verified.error().one_line();
  // The package is rewritten while the verified engine is still held, and both this write and the
  // rename below must succeed: pinning does not lock the file.
  auto rewritten = platform::write_whole_file(engine, other, platform::LinkPolicy::Refuse);
  ASSERT_TRUE(rewritten) << rewritten.error().one_line();
  std::error_code moved;
  // The overload with an error code lets the assertion report a failure; the other one would
  // throw.
  test::fs::rename(engine, engine + ".moved", moved);
  ASSERT_FALSE(moved) << moved.message();
  EXPECT_EQ(test::read_file(engine + ".moved"), other);
  // One byte more than was sealed: a pinned copy that had grown would fill it and fail the
  // comparison, whereas a buffer of the exact size would hide the surplus.
  Bytes pinned(sealed.size() + 1);
  auto got = verified->executable.read_at(0, pinned);
  ASSERT_TRUE(got) << got.error().one_line();
  // Cut to the number of bytes read, so the comparison covers the length as well as the content.
  pinned.resize(*got);
  EXPECT_EQ(pinned, sealed);
}

}  // namespace
}  // namespace talo
