// The real talo-trace program: its trace, checked by scripts/check-trace as a viewer reads it,
// whatever ends the session; its report, the same as talo-host's; its trace file's place.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "platform/testing/running_processes.h"
#include "platform/testing/started_program.h"
#include "talo-session/package/package_test_support.h"
#include "talo-session/package/verify_package.h"

namespace talo {
namespace {

using platform::testing::eventually;
using platform::testing::exit_code;
using platform::testing::StartedProgram;
using test::ScratchDir;
using test::fs::path;

struct Ended {
  int status = -1;  // the exit code, -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs `args` in the scratch directory, standard output and error in files.
Ended run(const ScratchDir& scratch, const std::vector<std::string>& args) {
  StartedProgram program(args, scratch.path() / ".out", scratch.path() / ".err", scratch.path());
  Ended r;
  r.status = exit_code(program.wait());
  r.out = test::read_text(scratch / ".out");
  r.err = test::read_text(scratch / ".err");
  return r;
}

std::vector<std::string> with(std::vector<std::string> program, const std::vector<std::string>& args) {
  program.insert(program.end(), args.begin(), args.end());
  return program;
}

// A package "pkg" sealed into "pkg.key": the built engines, or the fixture engine in the mode
// given for a build.
void make_package(const ScratchDir& scratch, const std::string& mode_a = "", const std::string& mode_b = "") {
  for (const auto& [build, mode] : {std::pair{"A", mode_a}, std::pair{"B", mode_b}}) {
    const path dir = scratch.path() / "pkg" / build;
    test::fs::create_directories(dir);
    test::fs::copy_file(mode.empty() ? path(TALO_PACKAGE_DIR) / build / kEngineFileName : path(TALO_FIXTURE_ENGINE),
                        dir / kEngineFileName);
    if (!mode.empty()) test::write_file(dir / "fixture.mode", mode);
  }
  ASSERT_EQ(run(scratch, {TALO_HOST_PROGRAM, "--sceller", "pkg", "--cle", "pkg.key"}).status, 0);
}

// The checker's verdict on the trace and, when it holds, its summary: one line per track.
Ended check_trace(const ScratchDir& scratch, const std::string& trace) {
  return run(scratch, {"python3", TALO_TRACE_CHECKER, trace, "--summary", "--hide",
                       "tick,image_recue,image_affichee,attaque,verdict"});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// The summary's line for the track named `name`, or "" when it has none.
std::string track_line(const std::string& summary, const std::string& name) {
  for (const std::string& line : lines(summary)) {
    if (line.rfind(name + " | ", 0) == 0) return line;
  }
  return "";
}

// The supervisor's line that the event log of `out` makes: its launch of A, then each log line.
std::string phases_of_log(const std::string& out) {
  std::string line = "superviseur | lancement";
  for (const std::string& l : lines(out)) {
    const std::size_t ms = l.find(" ms  ");
    if (ms != std::string::npos) line += ", " + l.substr(ms + 5);
  }
  return line + " | ";
}

// A report with every number replaced by '#': what two runs of one session print alike.
// Numbers masked, with the spaces that right-align a log line's time: two runs' reports differ
// only in their figures.
std::string without_numbers(const std::string& report) {
  return std::regex_replace(report, std::regex(" *[0-9]+"), "#");
}

// Every end of a session: its trace is valid and says what each engine went through, the
// protocol's steps between host and engine, the handovers and the session's end, and the
// report is talo-host's for the same session.
TEST(TraceProgram, TracesEveryEndOfASession) {
  const std::string a_normal =
      "moteur A (génération 0) | lancement, attente du salut, actif, secours, retrait | Hello reçu, Snapshot "
      "envoyé, Commit envoyé, Capture envoyé, Snapshot reçu, Standby envoyé, Retire envoyé, sortie";
  const std::string a_rolled_back =
      "moteur A (génération 0) | lancement, attente du salut, actif, secours, bascule, actif, retrait | Hello reçu, "
      "Snapshot envoyé, Commit envoyé, Capture envoyé, Snapshot reçu, Standby envoyé, Commit envoyé, Ack reçu, "
      "Retire envoyé, sortie";
  const std::string b_rolled_back =
      " | lancement, attente du salut, attente de l'état, rattrapage, bascule, actif, panne, retrait | Hello reçu, "
      "Snapshot envoyé, Commit envoyé, Ack reçu, sortie";
  struct Case {
    const char* what;
    const char* mode_a;
    const char* mode_b;
    std::vector<std::string> args;
    int status;
    const char* err;
    std::vector<std::string> tracks;  // summary lines
    const char* fin;                  // the arguments of the instant "fin"
    const char* supervisor = nullptr;  // the supervisor's line, where there is no log to make it
  };
  const Case cases[] = {
      {"normal",
       "",
       "",
       {},
       0,
       "",
       {a_normal,
        "moteur B (génération 1) | lancement, attente du salut, attente de l'état, rattrapage, bascule, actif, "
        "retrait | Hello reçu, Snapshot envoyé, Commit envoyé, Ack reçu, Retire envoyé, sortie",
        "relèves | relève 1 (A → B), +écart des images | releve"},
       "{\"fin\": \"terminee\"}"},
      {"abandoned",
       "",
       "",
       {"--panne", "preparation"},
       0,
       "",
       {"moteur A (génération 0) | lancement, attente du salut, actif, retrait | Hello reçu, Snapshot envoyé, "
        "Commit envoyé, Capture envoyé, Snapshot reçu, Retire envoyé, sortie",
        "moteur B (génération 1) | lancement, attente du salut, attente de l'état, rattrapage, retrait | Hello reçu, "
        "Snapshot envoyé, Abort envoyé, sortie",
        "relèves | relève 1 (A → B) | releve"},
       "{\"fin\": \"terminee\"}"},
      {"rolled back",
       "",
       "",
       {"--panne", "activation"},
       0,
       "",
       {a_rolled_back, "moteur B (génération 1)" + b_rolled_back,
        "relèves | relève 1 (A → B), +écart des images, retour arrière 1 (B → A) | releve, releve"},
       "{\"fin\": \"terminee\"}"},
      {"rolled back, the new engine diverging, then refused at its launch",
       "",
       "ack-rule",
       {"--releves", "2"},
       0,
       "",
       {"moteur A (génération 0) | lancement, attente du salut, actif, secours, bascule, actif, retrait | Hello reçu, "
        "Snapshot envoyé, Commit envoyé, Capture envoyé, Snapshot reçu, Standby envoyé, Commit envoyé, Ack reçu, "
        "Retire envoyé, sortie",
        "moteur B (génération 1)" + b_rolled_back, "moteur B (génération 2) | lancement | abandon",
        "relèves | relève 1 (A → B), +écart des images, retour arrière 1 (B → A), relève 2 (A → B) | releve, releve, "
        "releve"},
       "{\"fin\": \"terminee\"}"},
      {"failed: the active engine stops drawing",
       "stall-frames",
       "",
       {},
       1,
       "Error: moteur actif A perdu\n\nCaused by:\n    aucune image depuis 1000 ms\n",
       {"moteur A (génération 0) | lancement, attente du salut, actif | Hello reçu, Snapshot envoyé, Commit envoyé"},
       "{\"fin\": \"echec\", \"erreur\": \"moteur actif A perdu: aucune image depuis 1000 ms\"}",
       "superviseur | lancement, ACTIVE_A | "},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_package(scratch, c.mode_a, c.mode_b);
    const std::vector<std::string> session = with({"--paquet", "pkg", "--cle", "pkg.key"}, c.args);
    const Ended traced = run(scratch, with({TALO_TRACE_PROGRAM, "trace.json"}, session));
    EXPECT_EQ(traced.status, c.status) << c.what << "\n" << traced.err;
    EXPECT_EQ(traced.err, c.err) << c.what;
    const Ended host = run(scratch, with({TALO_HOST_PROGRAM}, session));
    EXPECT_EQ(without_numbers(traced.out), without_numbers(host.out)) << c.what;

    const Ended checked = check_trace(scratch, "trace.json");
    ASSERT_EQ(checked.status, 0) << c.what << "\n" << checked.err;
    EXPECT_EQ(track_line(checked.out, "superviseur"), c.supervisor ? c.supervisor : phases_of_log(traced.out))
        << c.what;
    for (const std::string& track : c.tracks) {
      EXPECT_EQ(track_line(checked.out, track.substr(0, track.find(" | "))), track) << c.what;
    }
    EXPECT_EQ(track_line(checked.out, "session"), "session |  | fin") << c.what;
    EXPECT_NE(test::read_text(scratch / "trace.json").find("\"args\": " + std::string(c.fin) + "}"),
              std::string::npos)
        << c.what;
  }
}

// Texts that carry bytes that are not UTF-8, here a package's path in an abandon's reason, are
// written with U+FFFD in their place: the trace stays valid JSON.
TEST(TraceProgram, TextsThatAreNotUtf8KeepTheTraceValid) {
  ScratchDir scratch;
  make_package(scratch);
  test::fs::rename(scratch.path() / "pkg", scratch.path() / "p\xffk");
  test::fs::remove(scratch.path() / "p\xffk" / "B" / kEngineFileName);
  const Ended traced = run(scratch, {TALO_TRACE_PROGRAM, "trace.json", "--paquet", "p\xffk", "--cle", "pkg.key"});
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_NE(traced.out.find("ABANDON_B fichier absent : p\xffk/B/"), std::string::npos) << traced.out;
  const Ended checked = check_trace(scratch, "trace.json");
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(track_line(checked.out, "superviseur"),
            "superviseur | lancement, ACTIVE_A, PREPARING_B, ABANDON_B fichier absent : p\uFFFDk/B/talo-engine: No "
            "such file or directory (os error 2) | ");
}

// The traces of a normal, an abandoned, a twice rolled-back and a failed session, opened in a
// real viewer (speedscope in headless Chromium, scripts/trace-viewer): the import reports no
// error and every track's spans are drawn nested as their times say. A trace whose times have
// decimals that add up past the next span's start in floating point is seen drawn otherwise.
TEST(TraceProgram, TracesOpenInAViewer) {
  struct Case {
    const char* mode_a;
    const char* mode_b;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", "", {}},
      {"", "", {"--panne", "preparation"}},
      {"", "ack-rule", {"--releves", "2"}},
      {"stall-frames", "", {}},
  };
  ScratchDir scratch;
  std::vector<std::string> viewer = {"node", TALO_TRACE_VIEWER};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string dir = "session" + std::to_string(i);
    test::fs::create_directory(scratch.path() / dir);
    make_package(scratch, c.mode_a, c.mode_b);
    const std::string trace = dir + "/trace.json";
    run(scratch, with({TALO_TRACE_PROGRAM, trace, "--paquet", "pkg", "--cle", "pkg.key"}, c.args));
    ASSERT_EQ(check_trace(scratch, trace).status, 0) << trace;
    test::fs::remove_all(scratch.path() / "pkg");
    viewer.push_back(trace);
  }
  test::write_file(scratch.path() / "rounded.json",
                   "{\"traceEvents\": [\n"
                   "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 0, \"args\": {\"name\": \"p\"}},\n"
                   "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"s\"}},\n"
                   "{\"name\": \"ACTIVE_B\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"phase\", "
                   "\"ts\": 201452.660, \"dur\": 47474.072},\n"
                   "{\"name\": \"RETIRING_A\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"phase\", "
                   "\"ts\": 248926.732, \"dur\": 49918.000}\n"
                   "]}\n");
  viewer.push_back("rounded.json");
  const Ended viewed = run(scratch, viewer);
  if (viewed.status == 127) GTEST_SKIP() << "no node to run the viewer (scripts/bootstrap test installs it)";
  if (viewed.status == 77) GTEST_SKIP() << viewed.err;
  EXPECT_EQ(viewed.status, 1) << viewed.out << viewed.err;
  const std::string drawn =
      "session0/trace.json: drawn as it is\nsession1/trace.json: drawn as it is\n"
      "session2/trace.json: drawn as it is\nsession3/trace.json: drawn as it is\n"
      "rounded.json: drawn otherwise than it is:\n";
  EXPECT_EQ(viewed.out.substr(0, drawn.size()), drawn);
  EXPECT_NE(viewed.out.find("s (tid 1): \"ACTIVE_B\" total 97390 µs drawn, 47474.072 µs in the trace"), std::string::npos)
      << viewed.out;
}

// A signal that ends talo-trace in the middle of a handover (B is slow to greet) writes the
// trace of what happened up to there, its open spans ended with it, then ends the engines and
// the program as talo-host ends; one the program was started ignoring stays ignored, and the
// session goes to its end.
TEST(TraceProgram, ASignalThatEndsTheSessionWritesItsTrace) {
  struct Case {
    const char* before;  // shell text before the program's exec
    int signal;
    int status;
    const char* supervisor;  // the supervisor's line
    const char* fin;
  };
  const Case cases[] = {
      {"", SIGINT, -1, "superviseur | lancement, ACTIVE_A, PREPARING_B | ", "{\"fin\": \"signal\", \"signal\": 2}"},
      {"", SIGTERM, -1, "superviseur | lancement, ACTIVE_A, PREPARING_B | ", "{\"fin\": \"signal\", \"signal\": 15}"},
      {"trap '' INT; ", SIGINT, 0, nullptr, "{\"fin\": \"terminee\"}"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_package(scratch, "", "slow-start 3000 0");
    const std::string pkg = scratch / "pkg";
    StartedProgram traced({"/bin/sh", "-c",
                           std::string(c.before) + "exec \"$0\" trace.json --paquet \"$1\" --cle pkg.key",
                           TALO_TRACE_PROGRAM, pkg},
                          scratch.path() / ".out", scratch.path() / ".err", scratch.path());
    ASSERT_TRUE(traced.started());
    // B's process runs: the handover has started.
    ASSERT_TRUE(eventually(
        [&] { return !platform::testing::processes_running_from((scratch.path() / "pkg" / "B").string()).empty(); }));
    traced.signal(c.signal);
    const auto ended = traced.wait();
    EXPECT_EQ(exit_code(ended), c.status) << c.signal;
    if (c.status == -1) {
      EXPECT_EQ(ended.code, static_cast<std::uint32_t>(c.signal));
      EXPECT_EQ(test::read_text(scratch / ".out"), "");
    }
    EXPECT_EQ(test::read_text(scratch / ".err"), "");
    EXPECT_TRUE(eventually([&] { return platform::testing::processes_running_from(pkg).empty(); }));
    const std::string supervisor =
        c.supervisor ? std::string(c.supervisor) : phases_of_log(test::read_text(scratch / ".out"));

    const Ended checked = check_trace(scratch, "trace.json");
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(track_line(checked.out, "superviseur"), supervisor);
    EXPECT_EQ(track_line(checked.out, "moteur B (génération 1)").rfind("moteur B (génération 1) | lancement", 0), 0u)
        << checked.out;
    EXPECT_NE(test::read_text(scratch / "trace.json").find("\"args\": " + std::string(c.fin) + "}"),
              std::string::npos);
  }
}

// What a run left in the scratch folder besides the package, its key and the test's own files
// (named with a dot), by name, space-separated.
std::string entries_left(const ScratchDir& scratch) {
  std::set<std::string> entries;
  for (const auto& e : test::fs::directory_iterator(scratch.path())) {
    const std::string name = e.path().filename().string();
    if (name != "pkg" && name != "pkg.key" && name[0] != '.') entries.insert(name);
  }
  std::string left;
  for (const std::string& e : entries) left += (left.empty() ? "" : " ") + e;
  return left;
}

// Killed by SIGKILL, which nothing can catch, the program writes no trace and leaves nothing
// beside its path: the new file has no name until it is whole.
TEST(TraceProgram, AKilledProgramLeavesNothingBehind) {
  ScratchDir scratch;
  make_package(scratch, "", "slow-start 3000 0");
  const std::string pkg = scratch / "pkg";
  StartedProgram traced({TALO_TRACE_PROGRAM, "trace.json", "--paquet", pkg, "--cle", "pkg.key"},
                        scratch.path() / ".out", scratch.path() / ".err", scratch.path());
  ASSERT_TRUE(traced.started());
  ASSERT_TRUE(eventually(
      [&] { return !platform::testing::processes_running_from((scratch.path() / "pkg" / "B").string()).empty(); }));
  traced.signal(SIGKILL);
  EXPECT_EQ(traced.wait().code, static_cast<std::uint32_t>(SIGKILL));
  EXPECT_TRUE(eventually([&] { return platform::testing::processes_running_from(pkg).empty(); }));
  EXPECT_EQ(entries_left(scratch), "");
}

// The trace's place is checked before anything runs: an empty path, a directory, anything that
// is neither a regular file nor absent, and a folder that is missing are refused with nothing
// run and nothing left behind; a file there is replaced, a link too without its target being
// touched.
TEST(TraceProgram, TheTraceFileIsCheckedFirstAndReplacedWhole) {
  struct Case {
    const char* what;
    const char* setup;  // shell commands in the scratch directory
    std::string trace;
    int status;
    const char* err;
    bool report;              // the session ran and printed its report
    const char* left;         // the scratch directory's entries afterwards, but for pkg and pkg.key
  };
  const Case cases[] = {
      {"empty", "", "", 1, "Error: chemin de la trace vide\n", false, ""},
      {"missing folder", "", "absent/t.json", 1,
       "Error: création de la trace : absent/t.json\n\nCaused by:\n    No such file or directory (os error 2)\n",
       false, ""},
      {"directory", "mkdir d", "d", 1, "Error: trace refusée : d (un dossier)\n", false, "d"},
      {"FIFO", "mkfifo f", "f", 1, "Error: trace refusée : f (ni un fichier ordinaire ni absent)\n", false, "f"},
      {"device", "", "/dev/full", 1, "Error: trace refusée : /dev/full (ni un fichier ordinaire ni absent)\n",
       false, ""},
      {"file", "echo old > t.json", "t.json", 0, "", true, "t.json"},
      {"link", "echo target > cible; ln -s cible t.json", "t.json", 0, "", true, "cible t.json"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    make_package(scratch);
    ASSERT_EQ(run(scratch, {"/bin/sh", "-c", c.setup}).status, 0) << c.what;
    const Ended traced = run(scratch, {TALO_TRACE_PROGRAM, c.trace, "--paquet", "pkg", "--cle", "pkg.key"});
    EXPECT_EQ(traced.status, c.status) << c.what;
    EXPECT_EQ(traced.err, c.err) << c.what;
    EXPECT_EQ(traced.out.find("sorties=") != std::string::npos, c.report) << c.what << "\n" << traced.out;
    EXPECT_TRUE(c.report || traced.out.empty()) << c.what << "\n" << traced.out;
    EXPECT_EQ(entries_left(scratch), c.left) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(test::fs::symlink_status(scratch.path() / c.trace).type(), test::fs::file_type::regular) << c.what;
      EXPECT_EQ(check_trace(scratch, c.trace).status, 0) << c.what;
    }
    if (std::string(c.what) == "link") {
      EXPECT_EQ(test::read_text(scratch / "cible"), "target\n");
    }
  }
}

// A folder of 8 KiB of its own, a filesystem mounted there for the test and unmounted after it.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const ScratchDir& scratch) : scratch_(scratch) {
    mounted_ = run(scratch, {"/bin/sh", "-c", "mkdir full && mount -t tmpfs -o size=8k tmpfs full"}).status == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) run(scratch_, {"umount", "full"});
  }
  bool mounted() const { return mounted_; }

 private:
  const ScratchDir& scratch_;
  bool mounted_ = false;
};

// A trace that the disk cannot take is reported after the session, whose report is printed
// whole first, as talo-host prints it; nothing is left of the trace.
TEST(TraceProgram, AWriteThatFailsComesAfterTheWholeReport) {
  ScratchDir scratch;
  make_package(scratch);
  SmallFilesystem full(scratch);
  if (!full.mounted()) GTEST_SKIP() << "no filesystem can be mounted here (root is needed)";
  const Ended traced = run(scratch, {TALO_TRACE_PROGRAM, "full/t.json", "--paquet", "pkg", "--cle", "pkg.key"});
  EXPECT_EQ(traced.status, 1);
  EXPECT_EQ(traced.err, "Error: écriture de la trace\n\nCaused by:\n    No space left on device (os error 28)\n");
  const Ended host = run(scratch, {TALO_HOST_PROGRAM, "--paquet", "pkg", "--cle", "pkg.key"});
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(without_numbers(traced.out), without_numbers(host.out));
  EXPECT_TRUE(test::fs::is_empty(scratch.path() / "full"));
}

// talo-trace reads the rest of its command line as talo-host does and says what is wrong with it
// in talo-host's words; its own usage comes for what names no session: no trace file, a
// sealing, a command line without its package or key.
TEST(TraceProgram, CommandLineErrorsAreTalosHosts) {
  const std::string usage =
      "Error: talo-trace TRACE --paquet PAQUET --cle FICHIER [--window] [--panne preparation|activation]\n"
      "           [--releves N] [--releve-toutes MS] [--relire-cle] [--panne-releve K]\n";
  struct Case {
    std::vector<std::string> args;  // after the trace file
    bool as_host;                   // the error is talo-host's for the same arguments
  };
  const Case cases[] = {
      {{"--paquet", "pkg", "--cle", "pkg.key", "--panne", "Activation"}, true},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--releves", "0"}, true},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--releve-toutes", "1s"}, true},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--panne-releve", "3"}, true},
      {{"--paquet", "pkg", "--cle", "absent.key"}, true},
      {{"--sceller", "pkg", "--cle", "pkg.key"}, false},
      {{"--paquet", "pkg"}, false},
      {{"--paquet", "pkg", "--cle", "pkg.key", "--inconnu"}, false},
  };
  ScratchDir scratch;
  make_package(scratch);
  for (const Case& c : cases) {
    const Ended traced = run(scratch, with({TALO_TRACE_PROGRAM, "t.json"}, c.args));
    EXPECT_EQ(traced.status, 1);
    EXPECT_EQ(traced.out, "");
    const std::string expected = c.as_host ? run(scratch, with({TALO_HOST_PROGRAM}, c.args)).err : usage;
    EXPECT_EQ(traced.err, expected) << c.args.back();
    EXPECT_NE(expected.rfind("Error: ", 0), std::string::npos);
  }
  const Ended bare = run(scratch, {TALO_TRACE_PROGRAM});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, usage);
}

}  // namespace
}  // namespace talo
