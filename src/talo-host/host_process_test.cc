// The real talo-host program, started through the shell with its output captured in files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "talo-host/command_line.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/verify_package.h"

namespace talo {
namespace {

using test::ScratchDir;
using test::fs::path;

std::string shell_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs talo-host with `args` in the scratch directory.
HostRun run_host(const ScratchDir& scratch, const std::vector<std::string>& args) {
  std::string command = "cd " + shell_quoted(scratch.path().string()) + " && " + shell_quoted(TALO_HOST_PROGRAM);
  for (const auto& a : args) command += " " + shell_quoted(a);
  command += " < /dev/null > " + shell_quoted(scratch / ".out") + " 2> " + shell_quoted(scratch / ".err");
  const int raw = std::system(command.c_str());
  HostRun run;
  // The shell's wait status: a normal exit has its code in bits 8 to 15 and no signal number.
  if ((raw & 0x7F) == 0) run.status = (raw >> 8) & 0xFF;
  run.out = test::read_text(scratch / ".out");
  run.err = test::read_text(scratch / ".err");
  return run;
}

// A package directory `name` in the scratch directory holding the two engine executables:
// the built engines when they are there, small stand-ins otherwise (sealing only digests them).
void make_package(const ScratchDir& scratch, const std::string& name) {
  for (std::string_view build : {"A", "B"}) {
    const path dir = scratch.path() / name / build;
    test::fs::create_directories(dir);
    const path built = path(TALO_PACKAGE_DIR) / build / kEngineFileName;
    if (test::fs::exists(built)) {
      test::fs::copy_file(built, dir / kEngineFileName);
    } else {
      test::write_file(dir / kEngineFileName, "stand-in engine " + std::string(build) + "\n");
    }
  }
}

bool sealed(const ScratchDir& scratch, const std::string& package, const std::string& key_file) {
  const Bytes key = test::read_file(scratch / key_file);
  for (std::string_view build : {"A", "B"}) {
    if (!verify_package(scratch / package, build, key)) return false;
  }
  return true;
}

TEST(HostProgram, UsageErrorsPrintTheUsageText) {
  const std::string expected = "Error: " + std::string(kUsage) + "\n";
  ASSERT_EQ(expected.size(), 7u + 124u + 1u);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--paquet", "P"},
      {"--cle", "K"},
      {"--window", "--panne", "activation"},
      {"--sceller"},
      {"--paquet", "P", "--cle"},
      {"--paquet", "P", "--cle", "K", "--panne"},
      {"--paquet", "P", "--cle", "K", "extra"},
      {"--paquet=P", "--cle", "K"},
      {"--PAQUET", "P", "--cle", "K"},
      {"--pa", "P", "--cle", "K"},
  };
  ScratchDir scratch;
  for (const auto& args : cases) {
    const HostRun run = run_host(scratch, args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, expected) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
  }
}

TEST(HostProgram, UnknownFaultIsNamed) {
  ScratchDir scratch;
  const HostRun run = run_host(scratch, {"--paquet", "P", "--cle", "K", "--panne", "Activation"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: panne inconnue : Activation (preparation ou activation)\n");
  EXPECT_EQ(run.out, "");
}

TEST(HostProgram, SealsAndPrintsThePackageAsTyped) {
  ScratchDir scratch;
  make_package(scratch, "pkg");
  // The window and the fault are ignored in sealing mode.
  const HostRun run = run_host(scratch, {"--sceller", "./pkg/", "--cle", "key.der", "--window", "--panne", "activation"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "paquet scellé : ./pkg/\n");
  EXPECT_EQ(run.err, "");
  const Bytes key = test::read_file(scratch / "key.der");
  ASSERT_EQ(key.size(), 270u);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x0A}));
  EXPECT_TRUE(sealed(scratch, "pkg", "key.der"));
}

TEST(HostProgram, SealingStaysOnAndLaterValuesWin) {
  ScratchDir scratch;
  make_package(scratch, "P");
  make_package(scratch, "Q");
  const HostRun run = run_host(scratch, {"--cle", "K1", "--sceller", "P", "--paquet", "Q", "--cle", "K2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "paquet scellé : Q\n");
  EXPECT_TRUE(sealed(scratch, "Q", "K2"));
  EXPECT_FALSE(test::fs::exists(scratch / "K1"));
  EXPECT_FALSE(test::fs::exists(package_file_path(scratch / "P", "A", kManifestFileName)));
}

TEST(HostProgram, TheValueAfterAnOptionIsTakenAsItIs) {
  ScratchDir scratch;
  make_package(scratch, "--paquet");
  const HostRun run = run_host(scratch, {"--sceller", "--paquet", "--cle", "--window"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "paquet scellé : --paquet\n");
  EXPECT_TRUE(sealed(scratch, "--paquet", "--window"));
}

TEST(HostProgram, SealingFailuresAreReportedAndWriteNoKey) {
  ScratchDir scratch;
  make_package(scratch, "pkg");
  const std::string engine_b = package_file_path("pkg", "B", kEngineFileName);
  test::fs::remove(scratch / engine_b);
  HostRun run = run_host(scratch, {"--sceller", "pkg", "--cle", "key.der"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: fichier absent : " + engine_b +
                         "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(test::fs::exists(scratch / "key.der"));

  // A key file that cannot be written: the system's error alone, and nothing printed.
  make_package(scratch, "ok");
  run = run_host(scratch, {"--sceller", "ok", "--cle", "no/such/dir/key.der"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: No such file or directory (os error 2)\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace talo
