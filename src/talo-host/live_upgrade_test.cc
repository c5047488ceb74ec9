// The real talo-host making a series of handovers while its package is changed from outside:
// the host runs under a tracer that holds the start of engine B for the first handover, once
// that handover has read all of B's files and before the second handover (build A) can begin,
// and the test reseals, damages or replaces the package meanwhile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/started_program.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/seal_package.h"

namespace talo {
namespace {

using platform::testing::exit_code;
using platform::testing::StartedProgram;
using test::ScratchDir;
using test::fs::path;

// A package `name` in the scratch directory, A and B the built engines unless `a` names another
// executable for A (with its fixture mode), sealed with a fresh key written to `name`.key.
void sealed_package(const ScratchDir& scratch, const std::string& name, const std::string& a = "",
                    const std::string& a_mode = "") {
  for (std::string_view build : {"A", "B"}) {
    const path dir = scratch.path() / name / build;
    test::fs::create_directories(dir);
    const path engine = build == "A" && !a.empty() ? path(a) : path(TALO_PACKAGE_DIR) / build / kEngineFileName;
    test::fs::copy_file(engine, dir / kEngineFileName);
  }
  if (!a_mode.empty()) test::write_file(scratch.path() / name / "A" / "fixture.mode", a_mode);
  auto key = seal_package((scratch.path() / name).string());
  ASSERT_TRUE(key) << key.error().report();
  test::write_file(scratch.path() / (name + ".key"), *key);
}

// Swaps two directories (or files) in place, each at once.
void exchange(const path& a, const path& b) {
  ASSERT_EQ(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a << " " << b;
}

// The start of the host's second engine (B, for the first handover), held by the tracer while
// the test changes the package. The tracer, when that engine enters its exec, writes a file
// into the FIFO "held" and lets the exec go on once it has written it all; the file (2 MiB) is
// more than a FIFO holds (64 KiB as made), so the writing, and with it the exec, waits until
// the test has read it all. Meanwhile every task of the host and of engine A stops at its next
// system call: the hold is to be short, A's image watchdog (1 s) would end the session after it.
class HeldSecondStart {
 public:
  explicit HeldSecondStart(const path& scratch) : fifo_(scratch / "held"), filler_(scratch / "held.bytes") {
    test::write_file(filler_, std::string(std::size_t{2} << 20, '\0'));
    if (mkfifo(fifo_.c_str(), 0600) == 0) fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~HeldSecondStart() {
    if (fd_ >= 0) close(fd_);
  }
  HeldSecondStart(const HeldSecondStart&) = delete;
  HeldSecondStart& operator=(const HeldSecondStart&) = delete;

  bool ready() const { return fd_ >= 0; }
  // The tracer's arguments before the host's own.
  std::vector<std::string> tracer_args() const {
    return {TALO_EXEC_REWRITE_TRACER, "2", fifo_.string(), filler_.string()};
  }
  // Blocks until the start is held, for at most 20 s; false if it was not.
  bool wait_held() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 20'000) == 1 && (p.revents & POLLIN) != 0;
  }
  // Reads the file to its end, which lets the start go on.
  void release() const {
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20'000) != 1) return;
      const ssize_t got = read(fd_, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

 private:
  path fifo_;
  path filler_;
  int fd_ = -1;
};

struct Change {
  const char* what;
  bool reread_key;
  // Done to the package "P" (key P.key) while B's start for the first handover is held; "N" is
  // a package resealed with a fresh key (N.key) whose A is `a` (the built A when empty).
  std::function<void(const path& scratch)> apply;
  std::string a;
  std::string a_mode;
  // The line the second handover ends with, and the summary's last line.
  std::string failure_line;
  std::string count_line;
  bool pixels_differ = false;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

std::string line_starting(const std::string& text, const std::string& prefix) {
  std::size_t at = text.find("  " + prefix);
  if (at == std::string::npos) return "";
  at += 2;
  return text.substr(at, text.find('\n', at) - at);
}

class PackageChangedBetweenHandovers : public ::testing::TestWithParam<Change> {};

TEST_P(PackageChangedBetweenHandovers, IsTakenUpOrRefusedAndTheSessionGoesOn) {
  const Change& c = GetParam();
  ScratchDir scratch;
  sealed_package(scratch, "P");
  sealed_package(scratch, "N", c.a, c.a_mode);
  const path p = scratch.path() / "P";

  const HeldSecondStart held(scratch.path());
  ASSERT_TRUE(held.ready());
  std::vector<std::string> args = held.tracer_args();
  args.insert(args.end(), {TALO_HOST_PROGRAM, "--paquet", p.string(), "--cle", (scratch.path() / "P.key").string(),
                           "--releves", "3"});
  if (c.reread_key) args.push_back("--relire-cle");
  StartedProgram host(args, scratch.path() / "out", scratch.path() / "err");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(held.wait_held());
  c.apply(scratch.path());
  held.release();
  const int status = exit_code(host.wait());
  const std::string out = test::read_text(scratch / "out");
  EXPECT_EQ(status, 0) << out << test::read_text(scratch / "err");
  // The tracer's word that it held the start, and nothing from the host.
  EXPECT_EQ(test::read_text(scratch / "err"), "réécrit\n");

  // The first handover was made from the package as it was.
  EXPECT_NE(out.find("ACTIVE_B\n"), std::string::npos) << out;
  if (c.failure_line.empty()) {
    EXPECT_EQ(out.find("ABANDON_"), std::string::npos) << out;
    EXPECT_EQ(out.find("PANNE_"), std::string::npos) << out;
    EXPECT_NE(out.find("\npanne=aucune\n"), std::string::npos) << out;
  } else {
    const std::string prefix = c.failure_line.substr(0, c.failure_line.find(' ') + 1);
    EXPECT_EQ(line_starting(out, prefix).substr(0, c.failure_line.size()), c.failure_line) << out;
  }
  EXPECT_EQ(out.find("pixels_differents_a_K=0\n") == std::string::npos, c.pixels_differ) << out;
  // Every action once, and the count of handovers last.
  EXPECT_NE(out.find("\nactions=1:A,2:B,"), std::string::npos) << out;
  const std::string tail = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(tail, c.count_line + "\n") << out;
}

const path kFixture = TALO_FIXTURE_ENGINE;

// Puts the resealed package and its key in place, as a reseal that has finished.
void resealed(const path& scratch) {
  exchange(scratch / "P" / "A", scratch / "N" / "A");
  exchange(scratch / "P" / "B", scratch / "N" / "B");
  exchange(scratch / "P.key", scratch / "N.key");
}

std::string manifest_a(const path& scratch) { return (scratch / "P" / "A" / kManifestFileName).string(); }

INSTANTIATE_TEST_SUITE_P(
    Changes, PackageChangedBetweenHandovers,
    ::testing::Values(
        Change{"renderer", true, resealed, kFixture.string(), "repaint", "", "releves=3/3 echouees=aucune", true},
        // Caught replaying the session's history, before it could take over; refused afterwards.
        Change{"state rule", true, resealed, kFixture.string(), "ack-rule", "ABANDON_A A a divergé : State { seq: ",
               "releves=1/3 echouees=2,3"},
        Change{"key not read again", false, resealed, "", "", "ABANDON_A signature du manifeste invalide", "releves=1/3 echouees=2,3"},
        Change{"reseal half done", true,
               [](const path& scratch) {
                 // The new manifest and key, the old signature.
                 exchange(scratch / "P" / "A" / kManifestFileName, scratch / "N" / "A" / kManifestFileName);
                 exchange(scratch / "P.key", scratch / "N.key");
               },
               "", "", "ABANDON_A signature du manifeste invalide", "releves=1/3 echouees=2,3"},
        Change{"truncated manifest", true,
               [](const path& scratch) { test::fs::resize_file(manifest_a(scratch), 10); }, "", "",
               "ABANDON_A signature du manifeste invalide", "releves=1/3 echouees=2,3"},
        Change{"one byte more", true,
               [](const path& scratch) {
                 std::ofstream(scratch / "P" / "A" / kEngineFileName, std::ios::app | std::ios::binary) << 'x';
               },
               "", "", "ABANDON_A binaire différent du manifeste", "releves=1/3 echouees=2,3"},
        Change{"folder removed", true, [](const path& scratch) { test::fs::remove_all(scratch / "P" / "A"); }, "", "",
               "ABANDON_A fichier absent : ", "releves=1/3 echouees=2,3"},
        Change{"key removed", true, [](const path& scratch) { test::fs::remove(scratch / "P.key"); }, "", "",
               "ABANDON_A lecture de la clé publique: No such file or directory (os error 2)", "releves=1/3 echouees=2,3"}),
    [](const auto& param_info) {
      std::string name = param_info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace talo

namespace talo {
namespace {

// A build of B beside the real A: the built B, or the fixture engine in a mode that changes one
// rule or only the pictures.
struct NewBuild {
  const char* mode;  // "" for the built B
  bool taken;        // in every handover, or in none
};

void PrintTo(const NewBuild& b, std::ostream* os) { *os << (*b.mode ? b.mode : "built"); }

class NewBuildAgainstTheRunningOne : public ::testing::TestWithParam<std::tuple<NewBuild, bool>> {};

// Every handover of a series to a build whose rule differs is refused, the first by a
// difference found in the history's replay or in the watch, the others at once at their launch;
// the session ends on A. A build that computes the same states is taken every time.
TEST_P(NewBuildAgainstTheRunningOne, IsTakenEveryTimeOrNever) {
  const auto& [b, periodic] = GetParam();
  ScratchDir scratch;
  for (std::string_view build : {"A", "B"}) {
    test::fs::create_directories(scratch.path() / "P" / build);
  }
  test::fs::copy_file(path(TALO_PACKAGE_DIR) / "A" / kEngineFileName, scratch.path() / "P" / "A" / kEngineFileName);
  if (*b.mode) {
    test::fs::copy_file(kFixture, scratch.path() / "P" / "B" / kEngineFileName);
    test::write_file(scratch.path() / "P" / "B" / "fixture.mode", b.mode);
  } else {
    test::fs::copy_file(path(TALO_PACKAGE_DIR) / "B" / kEngineFileName, scratch.path() / "P" / "B" / kEngineFileName);
  }
  auto key = seal_package((scratch.path() / "P").string());
  ASSERT_TRUE(key) << key.error().report();
  test::write_file(scratch.path() / "P.key", *key);

  std::vector<std::string> args = {TALO_HOST_PROGRAM, "--paquet", (scratch.path() / "P").string(), "--cle",
                                   (scratch.path() / "P.key").string(), "--releves", "6"};
  if (periodic) args.insert(args.end(), {"--releve-toutes", "30"});
  StartedProgram host(args, scratch.path() / "out", scratch.path() / "err");
  ASSERT_TRUE(host.started());
  EXPECT_EQ(exit_code(host.wait()), 0) << test::read_text(scratch / "err");
  const std::string out = test::read_text(scratch / "out");
  const std::string tail = out.substr(out.rfind('\n', out.size() - 2) + 1);
  if (b.taken) {
    EXPECT_EQ(tail, "releves=6/6 echouees=aucune\n") << out;
    return;
  }
  EXPECT_EQ(tail, "releves=0/6 echouees=1,2,3,4,5,6\n") << out;
  EXPECT_NE(out.find("\nmoteur_actif=A\n"), std::string::npos) << out;
  // The first refusal says how B differs; each later handover is refused at its launch.
  const std::string first = "B a divergé : State { seq: ";
  const std::size_t at = out.find(first);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string before = out.substr(0, at);
  EXPECT_TRUE(before.ends_with("PANNE_B ") || before.ends_with("ABANDON_B ")) << out;
  EXPECT_EQ(platform::testing::occurrences(out, "ABANDON_B build déjà refusé : a divergé à la relève 1\n"), 5u)
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, NewBuildAgainstTheRunningOne,
    ::testing::Combine(::testing::Values(NewBuild{"", true}, NewBuild{"repaint", true},
                                         NewBuild{"results-twice", false}, NewBuild{"ack-rule", false},
                                         NewBuild{"short-attack", false}, NewBuild{"second-action", false},
                                         NewBuild{"drift", false}, NewBuild{"late-rule", false}),
                       ::testing::Bool()),
    [](const auto& param_info) {
      std::string name = *std::get<0>(param_info.param).mode ? std::get<0>(param_info.param).mode : "built";
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name + (std::get<1>(param_info.param) ? "_every_30_ms" : "");
    });

}  // namespace
}  // namespace talo
