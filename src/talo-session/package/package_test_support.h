// Helpers of the package tests: a scratch directory per test case, whole files, a signing key
// made once per test program, and a package signed with it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "platform/crypto.h"
#include "platform/testing/file_text.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"

namespace talo::test {

namespace fs = std::filesystem;

// A fresh directory in the build tree, named after the running test case and removed after it.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::path(TALO_SCRATCH_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void write_file(const fs::path& path, const Bytes& content) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// A small file standing for an engine: it starts as the platform's native executables do and
// may be executed, so that a package holding it verifies; `content` follows the first bytes.
inline void write_stub_engine(const fs::path& path, std::string_view content) {
  write_file(path, std::string(kExecutableMagic) + std::string(content));
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
}

// Whether symbolic links can be made in `dir`. Under Wine they cannot: its CreateSymbolicLinkW
// makes none, and it shows Linux links to Windows programs as the files they point to, never
// as reparse points. The Linux build covers the refusal of links.
inline constexpr const char* kNoLinksHere = "symbolic links cannot be made here (Wine makes none and shows Linux links as their targets)";
inline bool links_can_be_made(const fs::path& dir) {
  std::error_code ec;
  const fs::path target = dir / ".link-target", link = dir / ".link-probe";
  std::ofstream(target) << 'x';
  fs::create_symlink(target, link, ec);
  const bool made = !ec && fs::is_symlink(link);
  fs::remove(link, ec);
  fs::remove(target, ec);
  return made;
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using platform::testing::read_text;

inline Bytes fixture(std::string_view name) { return read_file(fs::path(TALO_TESTDATA_DIR) / name); }

// The key pair that signs the test packages, generated once per test program.
struct SigningKey {
  platform::RsaKeyPair pair;
  Bytes public_der;

  static const SigningKey& get() {
    static const SigningKey key = [] {
      auto generated = platform::RsaKeyPair::generate();
      EXPECT_TRUE(generated.has_value());
      auto numbers = generated->public_numbers();
      EXPECT_TRUE(numbers.has_value());
      Bytes der = encode_rsa_public_key(numbers->modulus, numbers->exponent);
      return SigningKey{std::move(*generated), std::move(der)};
    }();
    return key;
  }

  Bytes sign(std::string_view text) const {
    auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(digest.has_value());
    auto signature = pair.sign_sha256(*digest);
    EXPECT_TRUE(signature.has_value());
    return *signature;
  }
};

// A package directory whose two executables are small distinct files standing for engines,
// sealed with SigningKey (the session tests' packages of real engines are test::TestPackage).
class StubPackage {
 public:
  explicit StubPackage(fs::path dir) : dir_(std::move(dir)) {
    for (std::string_view build : {"A", "B"}) {
      fs::create_directories(dir_ / build);
      write_stub_engine(file(build, kEngineFileName), std::string("engine build ") + std::string(build) + "\n");
      sign_manifest(build, expected_manifest(build));
    }
  }

  std::string dir() const { return dir_.string(); }
  std::string file(std::string_view build, std::string_view name) const {
    return package_file_path(dir(), build, name);
  }

  // The manifest that matches the build's executable as it is now.
  std::string expected_manifest(std::string_view build) const {
    auto digest = digest_file(file(build, kEngineFileName));
    EXPECT_TRUE(digest.has_value());
    return manifest_text(build, digest->size, digest->sha256);
  }

  // Writes `text` as the build's manifest with a valid signature over it.
  void sign_manifest(std::string_view build, std::string_view text) const {
    write_file(file(build, kManifestFileName), text);
    write_file(file(build, kSignatureFileName), SigningKey::get().sign(text));
  }

 private:
  fs::path dir_;
};

}  // namespace talo::test
