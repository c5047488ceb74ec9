/*
 * Checks the manifest's exact text, the joining of package paths, and the digest and small-file
 * readers at their size limits, using files in a scratch directory.
 */
#include "talo-session/package/package_files.h"

#include <gtest/gtest.h>

#include "talo-session/package/manifest.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/package_target.h"

namespace talo {
namespace {

using test::ScratchDir;

TEST(Manifest, TextIsSevenLinesEachEndedByALineFeed) {
  const std::string digest(64, 'a');
  const std::string text = manifest_text("B", 1234567, digest);
  // The text is spelled out whole because a signature covers its bytes: a changed order, spacing
  // or final line feed would matter.
  EXPECT_EQ(text, "talo-engine-package\nprotocol=1\nschema=1\nbuild=B\ntarget=" + std::string(kPackageTarget) +
                      "\nsize=1234567\nsha256=" + digest + "\n");
  const auto header = manifest_header("A");
  EXPECT_EQ(header[0], "talo-engine-package");
  EXPECT_EQ(header[3], "build=A");
}

TEST(PackageFiles, PathsJoinWithOneSeparator) {
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(package_file_path("pkg", "A", "x"), "pkg" + sep + "A" + sep + "x");
  // A directory that already ends in a separator gets no second one; below, the root is a
  // separator alone.
  EXPECT_EQ(package_file_path("pkg" + sep, "B", "x"), "pkg" + sep + "B" + sep + "x");
  EXPECT_EQ(package_file_path(sep, "A", "x"), sep + "A" + sep + "x");
}

TEST(PackageFiles, DigestStreamsTheWholeFile) {
  ScratchDir scratch;
  test::write_file(scratch / "abc", "abc");
  auto small = digest_file(scratch / "abc");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->size, 3u);
  // The well-known SHA-256 test value for "abc".
  EXPECT_EQ(small->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Exactly 1 GiB is allowed; a sparse file keeps the test off the disk.
  test::write_file(scratch / "big", "");
  // Growing the empty file fills it with zero bytes, so the digest below is that of 2^30 zeros.
  test::fs::resize_file(scratch / "big", kMaxExecutableBytes);
  auto big = digest_file(scratch / "big");
  ASSERT_TRUE(big.has_value()) << big.error().one_line();
  EXPECT_EQ(big->size, kMaxExecutableBytes);
  EXPECT_EQ(big->sha256, "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14");
}

TEST(PackageFiles, SmallFileIsReadWithinItsLimit) {
  ScratchDir scratch;
  test::write_file(scratch / "f", std::string(300, 'x'));
  // The limit is inclusive: 300 bytes pass at 300 and fail at 299.
  auto whole = read_small_file(scratch / "f", 300);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 300u);
  auto over = read_small_file(scratch / "f", 299);
  ASSERT_FALSE(over.has_value());
  // This message comes from the size check at opening, before any content is read.
  EXPECT_EQ(over.error().message(), "taille refusée (300 octets) : " + (scratch / "f"));
}

}  // namespace
}  // namespace talo
