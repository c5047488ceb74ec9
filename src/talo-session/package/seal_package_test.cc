/*
 * Runs seal_package on scratch packages that hold only two stub engines, and judges the result by
 * the files left on disk, by verify_package and, outside Windows, by the openssl tool. The failure
 * tests rely on the order of writing, A's manifest, A's signature, B's manifest, B's signature:
 * they block one step and then look at what the steps before it left behind.
 */
#include "talo-session/package/seal_package.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/format.h"
#include "platform/system_error.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/verify_package.h"

namespace talo {
namespace {

using test::ScratchDir;
using test::fs::path;

// A package holding only the two executables, as sealing expects it.
std::string unsealed_package(const ScratchDir& scratch) {
  const path dir = scratch.path() / "pkg";
  // The payload repeats the build's own letter, so the two engines differ in content and their
  // manifests differ in more than the build name.
  for (std::string_view build : {"A", "B"}) {
    test::fs::create_directories(dir / build);
    test::write_stub_engine(package_file_path(dir.string(), build, kEngineFileName), std::string(3000, build[0]) + "\n");
  }
  return dir.string();
}

std::string file(const std::string& dir, std::string_view build, std::string_view name) {
  return package_file_path(dir, build, name);
}

TEST(SealPackage, SealedPackageVerifiesForBothBuilds) {
  ScratchDir scratch;
  const std::string dir = unsealed_package(scratch);
  auto key = seal_package(dir);
  ASSERT_TRUE(key.has_value()) << key.error().one_line();
  // The 2048-bit modulus has its top bit set and so needs a zero byte in front: 4 header bytes +
  // 257 = 261. The exponent takes 2 + 3 = 5, and the SEQUENCE header 4: 261 + 5 + 4 = 270.
  ASSERT_EQ(key->size(), 270u);
  // The SEQUENCE length 0x010A is 266, the 270 bytes less these four.
  EXPECT_EQ(Bytes(key->begin(), key->begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x0A}));
  auto numbers = decode_rsa_public_key(*key);
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->modulus_bits(), 2048u);
  EXPECT_EQ(numbers->exponent, (Bytes{0x01, 0x00, 0x01}));
  for (std::string_view build : {"A", "B"}) {
    auto verified = verify_package(dir, build, *key);
    EXPECT_TRUE(verified.has_value()) << verified.error().one_line();
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(test::read_file(file(dir, build, kSignatureFileName)).size(), 256u);
  }
}

TEST(SealPackage, SealingAgainGivesTheSameManifestsWithANewKey) {
  ScratchDir scratch;
  const std::string dir = unsealed_package(scratch);
  auto first = seal_package(dir);
  ASSERT_TRUE(first.has_value());
  // These copies must be read before the second sealing, which overwrites all four files.
  const std::string manifest_a = test::read_text(file(dir, "A", kManifestFileName));
  const std::string manifest_b = test::read_text(file(dir, "B", kManifestFileName));
  const Bytes signature_a = test::read_file(file(dir, "A", kSignatureFileName));
  const Bytes signature_b = test::read_file(file(dir, "B", kSignatureFileName));

  auto second = seal_package(dir);
  ASSERT_TRUE(second.has_value());
  // A manifest depends only on the build and its engine's bytes, which did not change; only the
  // signatures depend on the key.
  EXPECT_EQ(test::read_text(file(dir, "A", kManifestFileName)), manifest_a);
  EXPECT_EQ(test::read_text(file(dir, "B", kManifestFileName)), manifest_b);
  EXPECT_NE(test::read_file(file(dir, "A", kSignatureFileName)), signature_a);
  EXPECT_NE(test::read_file(file(dir, "B", kSignatureFileName)), signature_b);
  EXPECT_NE(*second, *first);

  for (std::string_view build : {"A", "B"}) {
    // The old key is well formed and of the right size, so the refusal comes from the signature
    // check and not from an earlier one.
    auto old = verify_package(dir, build, *first);
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().message(), "signature du manifeste invalide");
    EXPECT_TRUE(verify_package(dir, build, *second).has_value());
  }
}

#ifndef _WIN32
// The openssl tool, run through the shell, checks our key and signatures independently; it is
// there for the Linux build only.
TEST(SealPackage, OpensslAcceptsTheKeyAndBothSignatures) {
  ScratchDir scratch;
  const std::string dir = unsealed_package(scratch);
  auto key = seal_package(dir);
  ASSERT_TRUE(key.has_value());
  const std::string key_file = scratch / "key.der";
  test::write_file(key_file, *key);
  // The option -RSAPublicKey_in makes openssl read the bare PKCS #1 structure. Its output goes to
  // a file because std::system returns only a status.
  const std::string check_key =
      format_text("openssl rsa -RSAPublicKey_in -inform DER -in '{}' -noout -text > '{}' 2>&1", key_file,
                  scratch / "key.txt");
  ASSERT_EQ(std::system(check_key.c_str()), 0);
  EXPECT_NE(test::read_text(scratch / "key.txt").find("Public-Key: (2048 bit)"), std::string::npos);
  for (std::string_view build : {"A", "B"}) {
    // The signature is checked over the manifest file as written, so this also shows that the
    // bytes on disk are the bytes that were signed.
    const std::string verify = format_text(
        "openssl dgst -sha256 -verify '{}' -keyform DER -signature '{}' '{}' > /dev/null 2>&1", key_file,
        file(dir, build, kSignatureFileName), file(dir, build, kManifestFileName));
    EXPECT_EQ(std::system(verify.c_str()), 0) << build;
  }
}
#endif

TEST(SealPackage, MissingEngineBFailsAfterBuildAWasWritten) {
  ScratchDir scratch;
  const std::string dir = unsealed_package(scratch);
  // A is sealed completely before B is touched, so removing B's engine stops the work exactly
  // between the two builds.
  test::fs::remove(file(dir, "B", kEngineFileName));
  auto key = seal_package(dir);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), format_text("fichier absent : {}", file(dir, "B", kEngineFileName)));
  auto digest = digest_file(file(dir, "A", kEngineFileName));
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(test::read_text(file(dir, "A", kManifestFileName)), manifest_text("A", digest->size, digest->sha256));
  EXPECT_EQ(test::read_file(file(dir, "A", kSignatureFileName)).size(), 256u);
  // The engine is digested before anything is written for its build, so B must not have gained a
  // manifest.
  EXPECT_FALSE(test::fs::exists(file(dir, "B", kManifestFileName)));
}

TEST(SealPackage, MissingPackageNamesTheExecutableOfA) {
  ScratchDir scratch;
  // Nothing exists under this path; the engine of A is named because it is the first file that
  // sealing reads.
  const std::string dir = scratch / "nowhere";
  auto key = seal_package(dir);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), format_text("fichier absent : {}", file(dir, "A", kEngineFileName)));
}

// The system's texts for writing where a directory is and where a link is.
#ifdef _WIN32
const std::string kWriteOnDirectory = platform::system_error(5).message();  // ERROR_ACCESS_DENIED
const std::string kWriteOnLink = platform::system_error(681).message();     // ERROR_STOPPED_ON_SYMLINK
#else
const std::string kWriteOnDirectory = "Is a directory (os error 21)";
const std::string kWriteOnLink = "Too many levels of symbolic links (os error 40)";
#endif

TEST(SealPackage, WriteFailuresAreSystemErrors) {
  ScratchDir scratch;
  const std::string dir = unsealed_package(scratch);
  // A directory where B's signature goes: B's manifest is replaced, then writing fails.
  test::write_file(file(dir, "B", kManifestFileName), "old manifest\n");
  // The manifest is written just before the signature, so this obstacle is met only once the
  // manifest has been replaced.
  test::fs::create_directory(file(dir, "B", kSignatureFileName));
  auto key = seal_package(dir);
  ASSERT_FALSE(key.has_value());
  // The whole error line is compared, so it must be the system's text alone, with no message
  // wrapped around it.
  EXPECT_EQ(key.error().one_line(), kWriteOnDirectory);
  EXPECT_NE(test::read_text(file(dir, "B", kManifestFileName)), "old manifest\n");
}

TEST(SealPackage, LinksAreNotFollowed) {
  ScratchDir scratch;
  if (!test::links_can_be_made(scratch.path())) GTEST_SKIP() << test::kNoLinksHere;
  const std::string dir = unsealed_package(scratch);
  // A link planted in place of A's manifest is refused and what it points to stays as it was.
  test::write_file(scratch / "elsewhere", "untouched\n");
  // A's manifest is the first file sealing writes, so the link is met before any other write.
  test::fs::create_symlink(scratch / "elsewhere", file(dir, "A", kManifestFileName));
  auto key = seal_package(dir);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().one_line(), kWriteOnLink);
  EXPECT_EQ(test::read_text(scratch / "elsewhere"), "untouched\n");
}

}  // namespace
}  // namespace talo
