// The real talo-host program, started through the shell with its output captured in files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/running_processes.h"
#include "platform/testing/started_program.h"
#include "talo-host/command_line.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/verify_package.h"

namespace talo {
namespace {

using platform::testing::eventually;
using platform::testing::exit_code;
using platform::testing::StartedProgram;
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
  int status = -1;  // the exit code, -1 when a signal ended the shell
  std::string out;
  std::string err;
};

// Runs the shell command `command` in the scratch directory with its standard output and error
// in files, unless `without_stdout` closes standard output; its standard input is empty.
HostRun run_shell(const ScratchDir& scratch, const std::string& command, bool without_stdout = false) {
  StartedProgram shell({"/bin/sh", "-c", command}, without_stdout ? path() : scratch.path() / ".out",
                       scratch.path() / ".err", scratch.path());
  HostRun run;
  run.status = exit_code(shell.wait());
  if (!without_stdout) run.out = test::read_text(scratch / ".out");
  run.err = test::read_text(scratch / ".err");
  return run;
}

// The command line that starts talo-host (or `program`) with `args` after `prefix` (a program
// that runs it, or nothing), its standard input empty after the redirections `before`.
std::string host_command(const std::vector<std::string>& args, const std::string& prefix = "",
                         const std::string& before = "", const std::string& program = TALO_HOST_PROGRAM) {
  std::string command = prefix + shell_quoted(program);
  for (const auto& a : args) command += " " + shell_quoted(a);
  return command + " " + before + " < /dev/null";
}

// Runs talo-host with `args` in the scratch directory.
HostRun run_host(const ScratchDir& scratch, const std::vector<std::string>& args, bool without_stdout = false) {
  return run_shell(scratch, host_command(args), without_stdout);
}

// A package directory `name` in the scratch directory holding copies of the built engines.
void make_package(const ScratchDir& scratch, const std::string& name) {
  for (std::string_view build : {"A", "B"}) {
    const path dir = scratch.path() / name / build;
    test::fs::create_directories(dir);
    test::fs::copy_file(path(TALO_PACKAGE_DIR) / build / kEngineFileName, dir / kEngineFileName);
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

// Seals "pkg" into "pkg.key" in the scratch directory.
void make_sealed_package(const ScratchDir& scratch) {
  make_package(scratch, "pkg");
  ASSERT_EQ(run_host(scratch, {"--sceller", "pkg", "--cle", "pkg.key"}).status, 0);
}

struct Summary {
  std::vector<std::string> log;   // the log texts, the time column removed
  std::vector<std::string> keys;  // the thirteen summary lines
};

Summary split_summary(const std::string& out) {
  Summary s;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    const std::size_t ms = line.find(" ms  ");
    if (s.keys.empty() && ms != std::string::npos && ms >= 6 &&
        line.substr(0, ms).find_first_not_of(" 0123456789") == std::string::npos) {
      std::string text = line.substr(ms + 5);
      if (text.rfind("SWITCH_PENDING K=", 0) == 0) text = "SWITCH_PENDING K=…";
      s.log.push_back(text);
    } else {
      s.keys.push_back(line);
    }
  }
  return s;
}

// The summary line starting with `key=`, or "" when there is none.
std::string summary_value(const Summary& s, const std::string& key) {
  for (const auto& line : s.keys)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

TEST(HostSession, SessionsPrintTheLogAndTheThirteenLines) {
  struct Case {
    std::vector<std::string> extra_args;
    std::vector<std::string> log;
    const char* actions;
    const char* moteur_actif;
    const char* panne;
    const char* sorties;
  };
  const Case cases[] = {
      {{},
       {"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "READY_B", "SWITCH_PENDING K=…", "ACTIVE_B", "ACTION_2_SUR_B",
        "RETIRING_A"},
       "1:A,2:B", "B", "aucune", "[(\"A\", \"exit code: 0\"), (\"B\", \"exit code: 0\")]"},
      {{"--panne", "preparation"},
       {"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "ABANDON_B le moteur s'est arrêté"},
       "1:A,2:A", "A", "le moteur s'est arrêté",
       "[(\"B\", \"signal: 6 (SIGABRT)\"), (\"A\", \"exit code: 0\")]"},
      {{"--panne", "activation"},
       {"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "READY_B", "SWITCH_PENDING K=…", "ACTIVE_B",
        "PANNE_B le moteur s'est arrêté", "SWITCH_PENDING K=…", "ACTIVE_A"},
       "1:A,2:A", "A", "le moteur s'est arrêté",
       "[(\"B\", \"signal: 6 (SIGABRT)\"), (\"A\", \"exit code: 0\")]"},
  };
  const std::vector<std::string> key_order = {
      "moteur_actif=", "actions=", "acquittements=", "connexions=", "resultats_affiches=", "images_A=",
      "pixels_differents_a_K=", "preparation_ms=", "bascule_us=", "ecart_images_releve_ms=", "ecart_images_max_ms=",
      "panne=", "sorties="};
  for (const auto& c : cases) {
    ScratchDir scratch;
    make_sealed_package(scratch);
    std::vector<std::string> args = {"--paquet", "pkg", "--cle", "pkg.key"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const HostRun run = run_host(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Summary s = split_summary(run.out);
    EXPECT_EQ(s.log, c.log);
    ASSERT_EQ(s.keys.size(), key_order.size()) << run.out;
    for (std::size_t i = 0; i < key_order.size(); ++i) EXPECT_EQ(s.keys[i].rfind(key_order[i], 0), 0u) << s.keys[i];
    EXPECT_EQ(summary_value(s, "moteur_actif"), c.moteur_actif);
    EXPECT_EQ(summary_value(s, "actions"), c.actions);
    EXPECT_EQ(summary_value(s, "acquittements"), "[(1, 90), (1, 90), (2, 80)]");
    EXPECT_EQ(summary_value(s, "connexions"), "1");
    EXPECT_EQ(summary_value(s, "resultats_affiches"), "2 pv_cible=Some(80)");
    EXPECT_EQ(summary_value(s, "panne"), c.panne);
    EXPECT_EQ(summary_value(s, "sorties"), c.sorties);
  }
}

TEST(HostSession, TamperedEngines) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  // A changed B is refused at its launch: the handover is abandoned and A carries on.
  std::ofstream(scratch / "pkg/B/talo-engine", std::ios::app) << 'x';
  const HostRun b = run_host(scratch, {"--paquet", "pkg", "--cle", "pkg.key"});
  ASSERT_EQ(b.status, 0) << b.err;
  const Summary s = split_summary(b.out);
  EXPECT_EQ(s.log, (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "ABANDON_B binaire différent du manifeste"}));
  EXPECT_EQ(summary_value(s, "actions"), "1:A,2:A");
  EXPECT_EQ(summary_value(s, "panne"), "binaire différent du manifeste");
  // A changed A: nothing starts and nothing is printed on standard output.
  std::ofstream(scratch / "pkg/A/talo-engine", std::ios::app) << 'x';
  const HostRun a = run_host(scratch, {"--paquet", "pkg", "--cle", "pkg.key"});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(a.err, "Error: binaire différent du manifeste\n");
}

// The package's writer rewrites an engine's file in place after the host verified it, holding
// the launch at the very exec call: what starts is still the verified engine, for A and for B.
TEST(HostSession, AnEngineRewrittenBetweenItsCheckAndItsStartDoesNotRun) {
  struct Case {
    const char* build;
    const char* exec;  // which engine start is held: A's is the first, B's the second
  };
  for (const Case c : {Case{"A", "1"}, Case{"B", "2"}}) {
    ScratchDir scratch;
    make_sealed_package(scratch);
    const std::string engine = package_file_path("pkg", c.build, kEngineFileName);
    const std::string prefix = shell_quoted(TALO_EXEC_REWRITE_TRACER) + " " + c.exec + " " + shell_quoted(engine) +
                               " /bin/true ";
    const HostRun run = run_shell(scratch, host_command({"--paquet", "pkg", "--cle", "pkg.key"}, prefix));
    EXPECT_EQ(run.status, 0) << c.build << ": " << run.err;
    EXPECT_EQ(run.err, "réécrit\n") << c.build;
    EXPECT_EQ(test::read_file(scratch / engine), test::read_file("/bin/true")) << c.build;
    const Summary s = split_summary(run.out);
    EXPECT_EQ(summary_value(s, "moteur_actif"), "B") << c.build;
    EXPECT_EQ(summary_value(s, "panne"), "aucune") << c.build;
    EXPECT_EQ(summary_value(s, "sorties"), "[(\"A\", \"exit code: 0\"), (\"B\", \"exit code: 0\")]") << c.build;
  }
}

// An engine's file is swapped for a FIFO between the host's look at its name and its opening:
// the opening does not wait for a writer, and what was opened is refused as not a regular file.
// Refused for A, nothing starts; for B, the handover is abandoned and A carries on.
TEST(HostSession, AnEngineSwappedForAFifoAtItsOpeningIsRefusedWithoutWaiting) {
  struct Case {
    const char* build;
    int status;
    std::string err;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"A", 1, "Error: fichier non ordinaire : pkg/A/talo-engine\n", {}},
      {"B", 0, "", {"ACTIVE_A", "PREPARING_B", "ABANDON_B fichier non ordinaire : pkg/B/talo-engine"}},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_sealed_package(scratch);
    const std::string engine = package_file_path("pkg", c.build, kEngineFileName);
    ASSERT_EQ(run_shell(scratch, "mkfifo fifo").status, 0);
    // A host that waits at the opening is ended after 20 s.
    const std::string prefix = "LD_PRELOAD=" + shell_quoted(TALO_OPEN_SWAP_PRELOAD) + " TALO_SWAP_PATH=" +
                               shell_quoted(engine) + " TALO_SWAP_WITH=fifo timeout -s KILL 20 ";
    const HostRun run = run_shell(scratch, host_command({"--paquet", "pkg", "--cle", "pkg.key"}, prefix));
    EXPECT_TRUE(test::fs::is_fifo(scratch / engine)) << c.build << ": the file was not swapped";
    EXPECT_EQ(run.status, c.status) << c.build << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.build;
    const Summary s = split_summary(run.out);
    EXPECT_EQ(s.log, c.log) << c.build;
    if (c.status == 0) {
      EXPECT_EQ(summary_value(s, "actions"), "1:A,2:A");
      EXPECT_EQ(summary_value(s, "panne"), "fichier non ordinaire : pkg/B/talo-engine");
    }
  }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#else
constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = kThreadSanitized;
#endif
#else
constexpr bool kSanitized = kThreadSanitized;
#endif

// A key file is read up to one byte past the longest key: an endless one costs nothing and is
// refused exactly as a key one byte too long; a pipe is read to its end.
TEST(HostSession, KeyFilesAreReadWithinBounds) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  test::write_file(scratch / "long.key", std::string(1025, '\0'));
  const HostRun too_long = run_host(scratch, {"--paquet", "pkg", "--cle", "long.key"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err, "Error: clé publique trop longue\n");
  // A sanitizer's shadow memory alone needs more address space than the limit leaves.
  const HostRun endless = run_shell(
      scratch, host_command({"--paquet", "pkg", "--cle", "/dev/zero"}, kSanitized ? "" : "prlimit --as=400000000 "));
  EXPECT_EQ(endless.status, too_long.status);
  EXPECT_EQ(endless.err, too_long.err);
  EXPECT_EQ(endless.out, "");

  const HostRun piped =
      run_shell(scratch, "cat pkg.key | " + host_command({"--paquet", "pkg", "--cle", "/dev/fd/3"}, "", "3<&0"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(summary_value(split_summary(piped.out), "moteur_actif"), "B");
}

// Runs a session of the sealed "pkg" in the background, after `prefix`, and the shell `probe`
// every 5 ms for as long as the host (talo-host, or `program`) runs ($host is its pid): the
// lines the probe wrote, each once, sorted. The session must end well.
std::string probe_session(const ScratchDir& scratch, const std::string& prefix, const std::string& probe,
                          const std::string& program = TALO_HOST_PROGRAM) {
  const std::string watch = host_command({"--paquet", "pkg", "--cle", "pkg.key"}, prefix, "", program) +
                            " > .session & host=$!; while kill -0 $host 2>/dev/null; do " + probe +
                            "; sleep 0.005; done | sort -u; wait $host";
  const HostRun run = run_shell(scratch, "sh -c " + shell_quoted(watch));
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Once engine A runs, the host holds no descriptor of its key file: the shell looks at the
// host's descriptors for as long as it has an engine child, and says whether one was the key.
TEST(HostSession, TheKeyFileIsClosedBeforeTheSessionStarts) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  const std::string seen = probe_session(
      scratch, "",
      "if [ -n \"$(cat /proc/$host/task/*/children 2>/dev/null)\" ]; then echo engine_seen; "
      "ls -l /proc/$host/fd 2>/dev/null | grep -q 'pkg[.]key' && echo key_held; fi");
  EXPECT_EQ(seen, "engine_seen\n");
}

// What the system forbids to run is refused, never run from elsewhere, each in a namespace of
// the test's own where the setting is changed (skipped where this user cannot have one):
// - a kernel that forbids running in-memory files (the setting belongs to a process-id
//   namespace, root only): the launch is refused with that cause, never made from the file on
//   disk instead;
// - an engine on a mount that forbids execution: it is not started from its copy either, and
//   is refused with its name and the system's error before anything runs.
TEST(HostSession, WhatTheSystemForbidsToRunIsRefused) {
  struct Case {
    const char* name;
    std::string unshare;   // the namespaces' options
    std::string possible;  // inside them, fails where the setting cannot be changed
    std::string setup;     // inside them, before the host starts
    std::string package;
    std::string err;
  };
  const Case cases[] = {
      {"vm.memfd_noexec", "--pid --fork", "test -w /proc/sys/vm/memfd_noexec",
       "[ $$ = 1 ] && echo 2 > /proc/sys/vm/memfd_noexec",
       "pkg",
       "Error: exécution d'une copie en mémoire refusée par le noyau (vm.memfd_noexec)\n\nCaused by:\n"
       "    Permission denied (os error 13)\n"},
      {"noexec mount", "-Urm", "mount -t tmpfs -o noexec none nx", "mount -t tmpfs -o noexec none nx && cp -R pkg nx/",
       "nx/pkg", "Error: exécution refusée : nx/pkg/A/talo-engine\n\nCaused by:\n    Permission denied (os error 13)\n"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    ScratchDir scratch;
    test::fs::create_directory(scratch / "nx");
    if (run_shell(scratch, "unshare " + c.unshare + " sh -c " + shell_quoted(c.possible)).status != 0) {
      skipped += std::string(" ") + c.name;
      continue;
    }
    make_sealed_package(scratch);
    const std::string inside = c.setup + " && exec " + host_command({"--paquet", c.package, "--cle", "pkg.key"});
    const HostRun run = run_shell(scratch, "unshare " + c.unshare + " sh -c " + shell_quoted(inside));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  if (!skipped.empty()) GTEST_SKIP() << "no namespace of its own for this user:" << skipped;
}

// The scheduling class of every thread of the host and of its engines, as "(name) policy" lines
// (policy 0: normal, 2: round-robin real time), and each engine's limit on running in real time
// without blocking, as "rttime soft hard" (microseconds), seen from the shell while a session
// runs (of engines that have started: a child is named after its engine from its exec on).
std::string scheduling_seen(const ScratchDir& scratch, const std::string& prefix, const std::string& program) {
  return probe_session(scratch, prefix,
                       "engines=$(cat /proc/$host/task/*/children 2>/dev/null); "
                       "for t in /proc/$host/task/*/stat $(for c in $engines; do echo /proc/$c/task/*/stat; done); do "
                       "awk '{print $2, $41}' $t 2>/dev/null; done; for c in $engines; do "
                       // A child still between its fork and its exec has the host's limits yet.
                       "[ \"$(cat /proc/$c/comm 2>/dev/null)\" = memfd:talo-engi ] && "
                       "awk '/^Max realtime timeout/ {print \"rttime\", $4, $5}' /proc/$c/limits 2>/dev/null; done",
                       program);
}

// Real time is the user's to give: root, or a user whose RLIMIT_RTPRIO allows some, gets it for
// the frame chain (the supervisor, the threads on the engines' pipes and the engines
// themselves, never the authority's thread); a capability of the process alone, given to the
// user or to the host's file, gets nothing, nor does root where the system refuses it. Every
// engine runs in real time without blocking for a bounded time only, and every session is the
// same.
TEST(HostSession, TheFrameChainRunsInTheRealTimeClassWhereTheUserIsGrantedIt) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  // A copy of the host given CAP_SYS_NICE, as `setcap cap_sys_nice+ep` does.
  const bool file_caps = run_shell(scratch, "cp " + shell_quoted(TALO_HOST_PROGRAM) +
                                                " talo-host-cap && setcap cap_sys_nice+ep talo-host-cap")
                             .status == 0;
  const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all";
  struct Case {
    const char* who;
    std::string prefix;   // runs the host as that user, with those limits and capabilities
    std::string program;  // the host's program
    bool real_time;
    std::string given;    // a shell command that fails where the case cannot be set up
  };
  const Case cases[] = {
      {"root", "", TALO_HOST_PROGRAM, true, "chrt -r 10 true"},
      {"nobody with RLIMIT_RTPRIO 10", "prlimit --rtprio=10 " + nobody + " ", TALO_HOST_PROGRAM, true,
       "prlimit --rtprio=10 " + nobody + " chrt -r 10 true"},
      {"nobody with CAP_SYS_NICE", "prlimit --rtprio=0 " + nobody + ",+sys_nice --ambient-caps=+sys_nice ",
       TALO_HOST_PROGRAM, false,
       "prlimit --rtprio=0 " + nobody + ",+sys_nice --ambient-caps=+sys_nice chrt -r 10 true"},
      {"nobody running a host file given CAP_SYS_NICE", "prlimit --rtprio=0 " + nobody + " ",
       scratch / "talo-host-cap", false, file_caps ? "true" : "false"},
      {"root without CAP_SYS_NICE", "setpriv --bounding-set=-sys_nice ", TALO_HOST_PROGRAM, false,
       "setpriv --bounding-set=-sys_nice true"},
  };
  int taken = 0;
  for (const Case& c : cases) {
    if (run_shell(scratch, c.given + " 2> /dev/null").status != 0) continue;
    ++taken;
    const std::string seen = scheduling_seen(scratch, c.prefix, c.program);
    EXPECT_NE(seen.find("(memfd:talo-engi) "), std::string::npos) << c.who << ", no engine seen in:\n" << seen;
    if (c.real_time) {
      for (const char* line : {"(talo-host) 2", "(talo-vers-A) 2", "(talo-depuis-A) 2", "(talo-vers-B) 2",
                               "(talo-depuis-B) 2", "(memfd:talo-engi) 2", "(talo-combat) 0"}) {
        EXPECT_NE(seen.find(std::string(line) + "\n"), std::string::npos) << c.who << ": " << line << " in:\n" << seen;
      }
      EXPECT_EQ(seen.find("(talo-combat) 2\n"), std::string::npos) << c.who << ":\n" << seen;
    } else {
      EXPECT_NE(seen.find("(talo-vers-B) 0\n"), std::string::npos) << c.who << ":\n" << seen;
      EXPECT_EQ(seen.find(" 2\n"), std::string::npos) << c.who << ":\n" << seen;
    }
    // Every engine has the limit: none is seen without it.
    EXPECT_NE(seen.find("rttime 200000 300000\n"), std::string::npos) << c.who << ":\n" << seen;
    EXPECT_EQ(seen.find("rttime unlimited"), std::string::npos) << c.who << ":\n" << seen;
    EXPECT_EQ(summary_value(split_summary(test::read_text(scratch / ".session")), "moteur_actif"), "B") << c.who;
  }
  EXPECT_GT(taken, 0) << "no case could be set up here";
}

// A package "pkg" sealed into "pkg.key" whose engine A, and B, is the fixture engine in the mode
// given, or the built engine for an empty mode.
void make_fixture_package(const ScratchDir& scratch, const std::string& mode_a, const std::string& mode_b) {
  make_package(scratch, "pkg");
  for (const auto& [build, mode] : {std::pair{"A", mode_a}, std::pair{"B", mode_b}}) {
    if (mode.empty()) continue;
    const path engine = scratch.path() / package_file_path("pkg", build, kEngineFileName);
    test::fs::copy_file(TALO_FIXTURE_ENGINE, engine, test::fs::copy_options::overwrite_existing);
    test::write_file(engine.parent_path() / "fixture.mode", mode);
  }
  ASSERT_EQ(run_host(scratch, {"--sceller", "pkg", "--cle", "pkg.key"}).status, 0);
}

// The processes running from the package "pkg", its engines and what they started.
std::set<long> package_processes(const ScratchDir& scratch) {
  return platform::testing::processes_running_from((scratch.path() / "pkg").string());
}

// A deaf engine of "pkg" and the copy of itself that it started, which says so on its command
// line.
struct DeafEngine {
  long engine = 0;
  long sleeper = 0;
};

// The deaf engine `build` and its copy once both have exec'd, nothing before: between its fork
// and its exec, a child still has its parent's command line.
std::optional<DeafEngine> deaf_engine(const ScratchDir& scratch, std::string_view build) {
  const std::set<long> started = platform::testing::processes_running_from(
      (scratch.path() / package_file_path("pkg", build, kEngineFileName)).string());
  if (started.size() != 2) return std::nullopt;
  DeafEngine found;
  for (long pid : started) {
    const std::string command_line = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
    (command_line.find("--dormir") == std::string::npos ? found.engine : found.sleeper) = pid;
  }
  if (found.engine == 0 || found.sleeper == 0) return std::nullopt;
  return found;
}

// Starts talo-host on the package "pkg" by its full path, which the engines' command lines then
// start with, after the shell text `before`; the ending signals at their default action (as
// StartedProgram starts every program) unless `before` changes them.
std::unique_ptr<StartedProgram> start_host(const ScratchDir& scratch, const std::string& before = "") {
  return std::make_unique<StartedProgram>(
      std::vector<std::string>{"/bin/sh", "-c",
                               before + "exec " + host_command({"--paquet", scratch / "pkg", "--cle", "pkg.key"})},
      scratch.path() / ".out", scratch.path() / ".err", scratch.path());
}

// Ends what is left of the package's processes.
void kill_package_processes(const ScratchDir& scratch) {
  std::string left;
  for (long pid : package_processes(scratch)) left += " " + std::to_string(pid);
  if (!left.empty()) run_shell(scratch, "kill -KILL" + left);
}

// The control socket of a series whose first watch lasts: each command answered in its words,
// bad ones refused without ending the session, another user and a second session refused,
// `retour` taking the session back to the fallback, `fin` ending it with its whole report,
// and the socket gone after.
TEST(HostSession, TheControlSocketAnswersEachCommandAndFinEndsTheSession) {
  ScratchDir scratch;
  make_fixture_package(scratch, "", "");
  // A socket's path is short (108 bytes): the socket goes in a folder of /tmp of the test's own.
  std::string folder = "/tmp/talo-controle-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string control = folder + "/ctl";
  const std::string open_folder = folder + "/ouvert";
  test::fs::create_directories(open_folder);
  test::fs::permissions(open_folder, test::fs::perms::all);
  const std::string too_long = scratch / std::string(100, 'x');
  StartedProgram session({TALO_HOST_PROGRAM, "--paquet", scratch / "pkg", "--cle", scratch / "pkg.key", "--releves",
                          "20", "--veille", "60000", "--controle", control},
                         scratch.path() / "session.out", scratch.path() / "session.err", scratch.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(eventually([&] { return test::fs::exists(control); }));
  const auto command = [&](const std::string& line) { return run_host(scratch, {"--commande", control, line}); };

  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  const Refused refused[] = {
      {{"--commande", control, "bogus"}, "Error: commande inconnue : bogus (releve, etat, retour, fin)\n"},
      {{"--commande", control, ""}, "Error: commande vide (releve, etat, retour, fin)\n"},
      {{"--commande", control}, "Error: talo-host --commande CHEMIN COMMANDE\n"},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--releves", "2", "--controle", control},
       "Error: une session écoute déjà sur " + control + "\n"},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--controle", open_folder + "/ctl"},
       "Error: dossier de contrôle ouvert à d'autres : " + open_folder + "\n"},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--controle", too_long}, "Error: chemin de contrôle trop long : " + too_long + "\n"},
  };
  for (const Refused& r : refused) {
    const HostRun run = run_host(scratch, r.args);
    EXPECT_EQ(run.status, 1) << r.err;
    EXPECT_EQ(run.err, r.err);
  }
  if (::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0) {
    const HostRun other = run_shell(scratch, host_command({"--commande", control, "etat"},
                                                          "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "));
    EXPECT_EQ(other.status, 1) << other.out;
    EXPECT_EQ(other.err.rfind("Error: pas de session sur " + control, 0), 0u) << other.err;
  }

  // Watched: back to A at once.
  ASSERT_TRUE(eventually([&] { return command("etat").out.find(" phase=Watching(") != std::string::npos; }));
  const HostRun back = command("retour");
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "retour à A\n");
  const HostRun state = command("etat");
  EXPECT_EQ(state.out.rfind("moteur=A génération=0 phase=", 0), 0u) << state.out;
  EXPECT_NE(state.out.find(" dernière=revenue en arrière : retour demandé\n"), std::string::npos) << state.out;

  const HostRun end = command("fin");
  EXPECT_EQ(end.out, "fin de la session\n");
  EXPECT_EQ(exit_code(session.wait()), 0);
  const std::string out = test::read_text(scratch / "session.out");
  EXPECT_NE(out.find("ms  PANNE_B retour demandé\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nreleves="), std::string::npos) << out;
  EXPECT_FALSE(test::fs::exists(control));
  const HostRun after = command("etat");
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err.rfind("Error: pas de session sur " + control, 0), 0u) << after.err;
  test::fs::remove_all(folder);
}

// Signals from outside a running session, and its log as it happens. SIGUSR2 never ends a session: a one-handover session
// ignores it and ends as without it, a series takes it as a request (which its own requests
// make redundant here). In a series without a window, SIGTERM and SIGINT end the session as
// closing the window does: its whole log and summary printed, its engines retired, and then the
// host by that signal.
TEST(HostSession, SignalsFromOutsideEndASeriesWithItsReportAndNeverADefaultSession) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int signal;
    bool ends_by_signal;
  };
  const Case cases[] = {
      {"SIGUSR2, one handover", {}, SIGUSR2, false},
      {"SIGUSR2, a series", {"--releves", "3"}, SIGUSR2, false},
      {"SIGTERM, a series", {"--releves", "6"}, SIGTERM, true},
      {"SIGINT, a series", {"--releves", "6"}, SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    make_fixture_package(scratch, "", "");
    std::vector<std::string> args = {TALO_HOST_PROGRAM, "--paquet", scratch / "pkg", "--cle",
                                     scratch / "pkg.key"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    StartedProgram host(args, scratch.path() / ".out", scratch.path() / ".err", scratch.path());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(eventually([&] { return !package_processes(scratch).empty(); }));
    // A series writes its log as it happens; a one-handover session all at its end.
    if (c.options.empty()) {
      EXPECT_EQ(test::read_text(scratch / ".out"), "");
    } else {
      EXPECT_TRUE(eventually([&] { return test::read_text(scratch / ".out").find(" ms  ACTIVE_A\n") != std::string::npos; }));
    }
    host.signal(c.signal);
    const platform::ExitStatus status = host.wait();
    const std::string out = test::read_text(scratch / ".out");
    EXPECT_EQ(status.signaled, c.ends_by_signal) << status.text();
    EXPECT_EQ(status.code, c.ends_by_signal ? static_cast<std::uint32_t>(c.signal) : 0u) << status.text();
    EXPECT_EQ(test::read_text(scratch / ".err"), "");
    // The whole report: the log from its first line, the summary to its last.
    const std::string first_line = out.substr(0, out.find('\n') + 1);
    EXPECT_TRUE(first_line.starts_with(" ") && first_line.ends_with(" ms  ACTIVE_A\n")) << out;
    EXPECT_EQ(platform::testing::occurrences(out, first_line), 1u) << out;
    const std::string last = c.options.empty() ? "\nsorties=" : "\nreleves=";
    EXPECT_NE(out.find(last), std::string::npos) << out;
    EXPECT_TRUE(eventually([&] { return package_processes(scratch).empty(); }));
  }
}

// An engine that stops reading, and the process it started, end with their host whichever of
// these signals ends it, and the host still ends by that signal; one the host was started
// ignoring it keeps ignoring, and the session goes on to its own end (here the image watchdog),
// ending the engine and what it started as it drops them. SIGKILL cannot be caught: the kernel
// kills the engine, whose parent is gone, but not what the engine started.
TEST(HostSession, EnginesEndWithTheirHostHoweverItEnds) {
  struct Case {
    const char* before;  // shell text before the host's exec
    int signal;
    const char* host_end;
    const char* err;    // what the host wrote on its standard error
    bool started_ends;  // what the engine started ends too
  };
  const Case cases[] = {
      {"", SIGTERM, "signal: 15 (SIGTERM)", "", true},
      {"", SIGINT, "signal: 2 (SIGINT)", "", true},
      {"", SIGHUP, "signal: 1 (SIGHUP)", "", true},
      {"", SIGKILL, "signal: 9 (SIGKILL)", "", false},
      {"trap '' INT; ", SIGINT, "exit code: 1",
       "Error: moteur actif A perdu\n\nCaused by:\n    aucune image depuis 1000 ms\n", true},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_fixture_package(scratch, "deaf", "");
    const std::unique_ptr<StartedProgram> host = start_host(scratch, c.before);
    ASSERT_TRUE(host->started());
    std::optional<DeafEngine> a;
    ASSERT_TRUE(eventually([&] { return (a = deaf_engine(scratch, "A")).has_value(); })) << c.host_end;
    host->end_with(c.signal);
    EXPECT_EQ(host->wait().text(), c.host_end);
    EXPECT_EQ(test::read_text(scratch / ".err"), c.err) << c.host_end;
    EXPECT_TRUE(eventually([&] {
      const std::set<long> left = package_processes(scratch);
      return c.started_ends ? left.empty() : !left.contains(a->engine);
    })) << c.host_end;
    kill_package_processes(scratch);
  }
}

// The file `file` of /proc about the thread `tid` of process `pid`, empty once it has gone.
std::string thread_file(long pid, const std::string& tid, const char* file) {
  return test::read_text("/proc/" + std::to_string(pid) + "/task/" + tid + "/" + file);
}

// The thread's state, one letter ("t" while a tracer holds it).
std::string thread_state(long pid, const std::string& tid) {
  const std::string stat = thread_file(pid, tid, "stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? "" : stat.substr(name_end + 2, 1);
}

// The id of the thread of `pid` named `name`, "" when there is none.
std::string thread_named(long pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task : test::fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string tid = task.path().filename().string();
    if (thread_file(pid, tid, "comm") == name + "\n") return tid;
  }
  return "";
}

// The host's launching thread held by a tracer as vfork returns, after B's exec and before the
// host has noted B's process group: B, which is deaf, runs and starts its sleeping copy, and
// the host is ended then. B ends with it, and so does what B started. A greets 2 s late, so that
// the tracer holds the thread, which exists from A's launch on, before B's launch.
TEST(HostSession, AnEngineEndsWithItsHostWhileItsLaunchIsHeld) {
  // Its runtime makes the launch's vfork a fork, whose child cannot note its group in the host's
  // table: this build keeps the window open.
  if (kThreadSanitized) GTEST_SKIP() << "the host's launches are forks under ThreadSanitizer";
  ScratchDir probe;
  if (run_shell(probe, "strace -o /dev/null -e trace=vfork -e inject=vfork:delay_exit=1 true").status != 0) {
    GTEST_SKIP() << "no strace that delays a system call";
  }
  ScratchDir scratch;
  make_fixture_package(scratch, "slow-start 2000 0", "deaf");
  const std::unique_ptr<StartedProgram> host = start_host(scratch);
  ASSERT_TRUE(host->started());
  std::string launcher;
  ASSERT_TRUE(eventually([&] { return !(launcher = thread_named(host->pid(), "talo-lanceur")).empty(); }));
  StartedProgram tracer({"strace", "-o", "/dev/null", "-p", launcher, "-e", "trace=vfork", "-e",
                         "inject=vfork:delay_exit=30000000"},
                        scratch.path() / ".tracer", scratch.path() / ".tracer", scratch.path());
  ASSERT_TRUE(tracer.started());
  // Attached once the thread names a tracer.
  const auto traced = [&] {
    const std::string status = thread_file(host->pid(), launcher, "status");
    const std::string field = "\nTracerPid:\t";
    const std::size_t at = status.find(field);
    return at != std::string::npos && status.compare(at + field.size(), 2, "0\n") != 0;
  };
  if (!eventually([&] { return traced() || tracer.wait_for(std::chrono::milliseconds(0)); }) || !traced()) {
    GTEST_SKIP() << "the host's thread cannot be traced here: " << test::read_text(scratch / ".tracer");
  }
  std::optional<DeafEngine> b;
  ASSERT_TRUE(eventually([&] { return (b = deaf_engine(scratch, "B")).has_value(); }));
  ASSERT_EQ(thread_state(host->pid(), launcher), "t") << "B's launch is not held";
  host->signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return package_processes(scratch).empty(); }));
  // The held thread's end waits for its tracer, which would let it go at the end of the delay.
  tracer.kill();
  EXPECT_EQ(host->wait().text(), "signal: 15 (SIGTERM)");
  kill_package_processes(scratch);
}

// A system without execveat (ENOSYS), or whose sandbox refuses it (EPERM), still starts the
// engines, through their descriptor's path in /proc: strace makes the kernel's answer that.
TEST(HostSession, EnginesStartWhereExecutingADescriptorIsRefused) {
  ScratchDir probe;
  if (run_shell(probe, "strace -o /dev/null -e inject=execveat:error=ENOSYS true").status != 0) {
    GTEST_SKIP() << "no strace that injects errors";
  }
  for (const char* error : {"ENOSYS", "EPERM"}) {
    SCOPED_TRACE(error);
    ScratchDir scratch;
    make_sealed_package(scratch);
    const HostRun run = run_shell(
        scratch, host_command({"--paquet", "pkg", "--cle", "pkg.key"},
                              // LeakSanitizer cannot run under a tracer: a build with it checks no leaks here.
                              std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                          "strace -f -o /dev/null -e trace=execveat -e inject=execveat:error=") +
                                  error + " "));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Summary s = split_summary(run.out);
    EXPECT_EQ(summary_value(s, "moteur_actif"), "B");
    EXPECT_EQ(summary_value(s, "sorties"), "[(\"A\", \"exit code: 0\"), (\"B\", \"exit code: 0\")]");
  }
}

// A launch whose set-up in the child fails (its parent-death signal, its group of its own, its
// limit on running in real time; strace makes the kernel refuse the call) fails with the
// system's error, as a process that cannot be created: no engine runs without them.
TEST(HostSession, ALaunchWhoseSetUpFailsIsAFailedLaunch) {
  ScratchDir probe;
  if (run_shell(probe, "strace -o /dev/null -e inject=setpgid:error=EPERM true").status != 0) {
    GTEST_SKIP() << "no strace that injects errors";
  }
  for (const char* call : {"prctl", "setpgid", "prlimit64"}) {
    SCOPED_TRACE(call);
    // A sanitizer's runtime reads the host's own limits with prlimit64 as it starts, and stops
    // when that fails.
    if (kSanitized && std::string_view(call) == "prlimit64") continue;
    ScratchDir scratch;
    make_sealed_package(scratch);
    const HostRun run = run_shell(
        scratch, host_command({"--paquet", "pkg", "--cle", "pkg.key"},
                              // LeakSanitizer cannot run under a tracer: a build with it checks no leaks here.
                              std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                          "strace -f -o /dev/null -e trace=") +
                                  call + " -e inject=" + call + ":error=EPERM "));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Operation not permitted (os error 1)\n");
    EXPECT_TRUE(package_processes(scratch).empty());
  }
}

// An engine that runs in real time without ever blocking is stopped by the kernel after a
// bounded time (SIGXCPU): B's preparation is then abandoned and the session ends on A; for A,
// the session ends with the engine's loss, well before the image watchdog would have spoken.
// The engine spins from its first tick on, once the host has sent all that starts it: its end is
// seen as the end of its output, never as a send of its start refused.
TEST(HostSession, ARealTimeEngineThatNeverBlocksIsStopped) {
  ScratchDir probe;
  if (run_shell(probe, "chrt -r 10 true").status != 0) GTEST_SKIP() << "no real time for this user";
  struct Case {
    const char* mode_a;
    const char* mode_b;
    int status;
    std::vector<std::string> log;  // of a session that completes
    const char* sorties;
    const char* err;
  };
  const Case cases[] = {
      {"", "spin", 0, {"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "ABANDON_B le moteur s'est arrêté"},
       "[(\"B\", \"signal: 24 (SIGXCPU)\"), (\"A\", \"exit code: 0\")]", ""},
      {"spin", "", 1, {}, "", "Error: moteur actif A perdu\n\nCaused by:\n    le moteur s'est arrêté\n"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_fixture_package(scratch, c.mode_a, c.mode_b);
    const HostRun run = run_host(scratch, {"--paquet", "pkg", "--cle", "pkg.key"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    if (c.status == 0) {
      const Summary s = split_summary(run.out);
      EXPECT_EQ(s.log, c.log);
      EXPECT_EQ(summary_value(s, "panne"), "le moteur s'est arrêté");
      EXPECT_EQ(summary_value(s, "sorties"), c.sorties);
      EXPECT_EQ(summary_value(s, "moteur_actif"), "A");
      EXPECT_EQ(summary_value(s, "actions"), "1:A,2:A");
    }
  }
}

// talo-trace runs the same session and writes its trace: valid JSON (as Python reads it), the
// handover's phases as spans in the order of the event log, and one frame shown per picture
// the summary counts.
TEST(HostSession, TheTraceOfASessionShowsItsPhasesAndFrames) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  const HostRun run = run_shell(scratch, shell_quoted(TALO_TRACE_PROGRAM) + " trace.json --paquet pkg --cle pkg.key < /dev/null");
  ASSERT_EQ(run.status, 0) << run.err;
  const Summary s = split_summary(run.out);
  EXPECT_EQ(summary_value(s, "moteur_actif"), "B");
  const std::string reader =
      "import json, sys\n"
      "events = json.load(open('trace.json'))['traceEvents']\n"
      "print(' '.join(e['name'].split(' ')[0] for e in events if e.get('cat') == 'phase'))\n"
      "print(sum(1 for e in events if e['name'] == 'image_affichee'))\n";
  test::write_file(scratch / "read_trace.py", reader);
  const HostRun read = run_shell(scratch, "python3 read_trace.py");
  ASSERT_EQ(read.status, 0) << read.err;
  std::string phases;
  for (const auto& line : s.log) phases += (phases.empty() ? "" : " ") + line.substr(0, line.find(' '));
  const std::string images = summary_value(s, "images_A");  // "14 images_B=6"
  const int shown = std::stoi(images) + std::stoi(images.substr(images.find('=') + 1));
  EXPECT_EQ(read.out, phases + "\n" + std::to_string(shown) + "\n");
}

TEST(HostSession, MissingKeyFile) {
  ScratchDir scratch;
  make_package(scratch, "pkg");
  const HostRun run = run_host(scratch, {"--paquet", "pkg", "--cle", "absent.key"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: lecture de la clé publique\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(HostSession, ClosedStandardOutputIsNotASuccess) {
  ScratchDir scratch;
  make_sealed_package(scratch);
  const HostRun run = run_host(scratch, {"--paquet", "pkg", "--cle", "pkg.key"}, /*without_stdout=*/true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: impossible d'écrire le rapport\n\nCaused by:\n    Bad file descriptor (os error 9)\n");
}

}  // namespace
}  // namespace talo
