// A real session in the window: talo-host --window over a sealed copy of the built engines, on
// an Xvfb of the test's own, watched, clicked and closed from outside as a user would.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/testing/file_text.h"
#include "platform/testing/running_processes.h"
#include "platform/testing/started_program.h"
#include "platform/testing/x11_test_support.h"
#include "talo-engine/renderer.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/session_limits.h"

namespace talo {
namespace {

namespace fs = std::filesystem;
using platform::Rect;
using platform::testing::exit_code;
using platform::testing::grab;
using platform::testing::read_text;
using platform::testing::Shot;
using platform::testing::StartedProgram;
using platform::testing::wait_until;

// Handover, the verdict and the 120 ticks of the attack take a few seconds; more on a busy machine.
constexpr auto kSessionPatience = std::chrono::seconds(60);

// The exit code of `program` once it has ended within `patience` (-1 when a signal ended it);
// nothing when it still runs (it is killed with the object).
std::optional<int> exit_code_within(StartedProgram& program, std::chrono::milliseconds patience) {
  const auto ended = program.wait_for(patience);
  return ended ? std::optional<int>(exit_code(*ended)) : std::nullopt;
}

// Runs `args` with its standard output and error in files of `dir`, for at most 60 s.
std::optional<int> run(const std::vector<std::string>& args, const fs::path& dir) {
  StartedProgram program(args, dir / ".out", dir / ".err");
  if (!program.started()) return std::nullopt;
  return exit_code_within(program, std::chrono::seconds(60));
}

// The lines of the summary, by key: "key=value" gives "value".
std::string summary_value(const std::string& out, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const std::size_t at = out.find(prefix);
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + prefix.size();
  return out.substr(start, out.find('\n', start) - start);
}

// The scheduling policy (0 normal, 2 round-robin real time) of each thread of process `pid` by
// name, its main thread, which runs the window, as "window".
std::map<std::string, int> thread_policies(int pid) {
  std::map<std::string, int> policies;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    const std::string stat = read_text(task.path() / "stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // The policy is the stat line's 41st field; the 3rd comes first after the name.
    for (int i = 3; i <= 41 && fields >> field; ++i) {}
    const std::string name = task.path().filename() == std::to_string(pid) ? "window" : stat.substr(open + 1, close - open - 1);
    policies[name] = std::stoi(field);
  }
  return policies;
}

std::string window_class(Display* dpy, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, window, &hint)) return "";
  std::string name = hint.res_class != nullptr ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  return name;
}

// The scratch directory `dir` made anew with a copy of the built engines in "pkg", sealed with the
// key "pkg.key"; false when the sealing failed.
// The built engines, sealed; B is the fixture engine in `b_mode` where one is given.
bool seal_package_copy(const fs::path& dir, const std::string& b_mode = "") {
  fs::remove_all(dir);
  for (const char* build : {"A", "B"}) {
    fs::create_directories(dir / "pkg" / build);
    const bool fixture = build == std::string_view("B") && !b_mode.empty();
    fs::copy_file(fixture ? fs::path(TALO_FIXTURE_ENGINE) : fs::path(TALO_PACKAGE_DIR) / build / "talo-engine",
                  dir / "pkg" / build / "talo-engine");
    if (fixture) std::ofstream(dir / "pkg" / build / "fixture.mode") << b_mode;
  }
  return run({TALO_HOST_PROGRAM, "--sceller", (dir / "pkg").string(), "--cle", (dir / "pkg.key").string()}, dir) == 0;
}

// An Xvfb of the test's own, named by DISPLAY for the programs the test starts, and the test's
// connection to it, told of every window mapped there (closed by the test).
struct TestScreen {
  platform::testing::VirtualScreen screen;
  Display* dpy = nullptr;
};

void open_test_screen(TestScreen& s) {
  ASSERT_TRUE(s.screen.started()) << "no Xvfb could be started";
  ::setenv("DISPLAY", s.screen.name().c_str(), 1);
  s.dpy = XOpenDisplay(nullptr);
  ASSERT_NE(s.dpy, nullptr);
  XSelectInput(s.dpy, DefaultRootWindow(s.dpy), SubstructureNotifyMask);
}

// The picture's rectangle in a window of the initial size.
constexpr Rect kPicture{104, 126, 616, 638};

// talo-host --window with room for three handovers on the package sealed in `dir`, on a screen
// of the test's own, once its window shows the first picture.
struct ThreeHandoverWindow {
  TestScreen screen;
  std::optional<StartedProgram> host;
  Window window = 0;
};

void start_three_handover_window(ThreeHandoverWindow& s, const fs::path& dir,
                                 const std::vector<std::string>& more = {}) {
  ASSERT_NO_FATAL_FAILURE(open_test_screen(s.screen));
  std::vector<std::string> args{TALO_HOST_PROGRAM, "--paquet", (dir / "pkg").string(), "--cle",
                                (dir / "pkg.key").string(), "--window", "--releves", "3"};
  args.insert(args.end(), more.begin(), more.end());
  s.host.emplace(args, dir / "host.out", dir / "host.err");
  ASSERT_TRUE(s.host->started());
  s.window = platform::testing::wait_for_mapped_window(s.screen.dpy, kSessionPatience);
  ASSERT_NE(s.window, 0u) << "no window was mapped; standard error: " << read_text(dir / "host.err");
  ASSERT_TRUE(wait_until([&] { return grab(s.screen.dpy, s.window).shows(kPicture, 4, render_frame(State{})); },
                         kSessionPatience));
}

// Closes the window as a user does, and gives the host's standard output once it has ended
// with status 0.
std::string close_and_read_output(ThreeHandoverWindow& s, const fs::path& dir) {
  platform::testing::send_close_request(s.screen.dpy, s.window);
  EXPECT_EQ(exit_code_within(*s.host, kSessionPatience), 0);
  XCloseDisplay(s.screen.dpy);
  return read_text(dir / "host.out");
}

// Run by talo-trace, which runs the same session and writes its trace beside.
TEST(WindowSession, AClickBecomesAnActionShownToTheEndAndInTheSummaryAfterClosing) {
  const fs::path dir = fs::path(TALO_SCRATCH_DIR) / "WindowSession";
  ASSERT_TRUE(seal_package_copy(dir)) << read_text(dir / ".err");
  const std::string package = (dir / "pkg").string();
  const std::string key = (dir / "pkg.key").string();

  TestScreen screen;
  ASSERT_NO_FATAL_FAILURE(open_test_screen(screen));
  Display* dpy = screen.dpy;

  StartedProgram host({TALO_TRACE_PROGRAM, (dir / "trace.json").string(), "--paquet", package, "--cle", key, "--window"},
                      dir / "host.out", dir / "host.err");
  ASSERT_TRUE(host.started());
  const Window window = platform::testing::wait_for_mapped_window(dpy, kSessionPatience);
  ASSERT_NE(window, 0u) << "no window was mapped; standard error: " << read_text(dir / "host.err");
  EXPECT_EQ(window_class(dpy, window), "TaloSessionWindow");
  ASSERT_EQ(platform::testing::window_size(dpy, window), (platform::Size{720, 740}));

  // Before any click the session's pictures are those of its first state.
  const Rect picture = kPicture;
  ASSERT_TRUE(wait_until([&] { return grab(dpy, window).shows(picture, 4, render_frame(State{})); }, kSessionPatience));
  // The window's loop and the relay are in the class of the thread writing to the engine, in real
  // time where the user is granted it (root is), and not otherwise.
  const std::map<std::string, int> policies = thread_policies(host.pid());
  ASSERT_TRUE(policies.contains("talo-vers-A")) << policies.size();
  EXPECT_EQ(policies.at("window"), policies.at("talo-vers-A"));
  EXPECT_EQ(policies.at("talo-images"), policies.at("talo-vers-A"));

  // One click: action 1 on A, the handover to B, the verdict (1, 90), the end of the attack. The
  // picture then stays that of the state with the verdict applied, no attack and nothing pending.
  platform::testing::send_button_press(dpy, window, Button1, 360, 380);
  State settled;
  settled.target_hp = 90;
  const Bytes expected = render_frame(settled);
  // On the way, the documentation's screenshot: the projectile half-way to the target.
  const auto in_flight = [](const Shot& s) {
    return s.any_in({200, 382, 330, 383}, [](int, int, platform::Color c) { return c == platform::Color{255, 90, 40}; });
  };
  std::optional<Shot> attack_shot;
  EXPECT_TRUE(wait_until(
      [&] {
        Shot s = grab(dpy, window);
        if (s.shows(picture, 4, expected)) return true;
        if (!attack_shot && in_flight(s)) attack_shot = std::move(s);
        return false;
      },
      kSessionPatience));
  const Shot shown = grab(dpy, window);
  EXPECT_TRUE(shown.shows(picture, 4, expected));
  for (const auto& [x, y, color] : platform::testing::decoration_at_96_dpi()) {
    EXPECT_EQ(shown.at(x, y), color) << x << ", " << y;
  }
  if (attack_shot) platform::testing::write_png(TALO_WINDOW_SESSION_SCREENSHOT, *attack_shot);

  platform::testing::send_close_request(dpy, window);
  EXPECT_EQ(exit_code_within(host, kSessionPatience), 0);
  XCloseDisplay(dpy);

  const std::string out = read_text(dir / "host.out");
  EXPECT_EQ(summary_value(out, "actions"), "1:A") << out;
  EXPECT_EQ(summary_value(out, "acquittements"), "[(1, 90)]");
  EXPECT_EQ(summary_value(out, "moteur_actif"), "B");
  // A's picture at the switch, which the window was also given, compared whole with B's.
  EXPECT_EQ(summary_value(out, "pixels_differents_a_K"), "0");
  EXPECT_EQ(summary_value(out, "resultats_affiches"), "1 pv_cible=Some(90)");

  // Standard error starts with the window's statistics line (a sanitizer's report may follow).
  const std::string err = read_text(dir / "host.err");
  const std::string first_line = err.substr(0, err.find('\n') + 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first_line, m,
                               std::regex("\\[fenêtre\\] images reçues=([0-9]+) remplacées=([0-9]+) rejetées=0 \\| "
                                          "soumissions GDI=([1-9][0-9]*) moyenne=[0-9]+\\.[0-9]{3} ms "
                                          "max=[0-9]+\\.[0-9]{3} ms\n")))
      << err;
  EXPECT_GT(std::stoull(m[1]), std::stoull(m[2]));

  // Each picture that reached the server through shared memory is an instant of the window's
  // track, after the paint that took it, with the sequence number of a picture the session
  // showed: times grow from one to the next, and so do numbers but at the switch, where A's and
  // B's pictures of K are both shown. The window's last record counts them.
  const std::string trace = read_text(dir / "trace.json");
  const std::regex event("\\{\"name\": \"(image_affichee|image_prise|image_au_serveur|fenetre)\", \"ph\": \"i\", \"pid\": 1, "
                         "\"tid\": [0-9]+, \"cat\": \"[a-z]+\", \"ts\": ([0-9]+), \"s\": \"t\", "
                         "\"args\": \\{(.*)\\}\\}");
  const std::regex seq_arg(".*\"seq\": ([0-9]+)");
  std::set<std::uint64_t> shown_seqs;
  std::map<std::uint64_t, double> taken_at;  // seq: when a paint first took it
  std::vector<std::pair<double, std::uint64_t>> at_server;  // time, seq
  std::string window_end;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), event); it != std::sregex_iterator(); ++it) {
    const std::smatch& e = *it;
    const std::string args = e[3];
    if (e[1] == "fenetre") {
      window_end = args;
      continue;
    }
    std::smatch seq;
    ASSERT_TRUE(std::regex_match(args, seq, seq_arg)) << args;
    if (e[1] == "image_affichee") {
      shown_seqs.insert(std::stoull(seq[1]));
    } else if (e[1] == "image_prise") {
      taken_at.emplace(std::stoull(seq[1]), std::stod(e[2]));
    } else {
      at_server.emplace_back(std::stod(e[2]), std::stoull(seq[1]));
    }
  }
  ASSERT_FALSE(at_server.empty()) << trace;
  for (std::size_t i = 0; i < at_server.size(); ++i) {
    EXPECT_TRUE(shown_seqs.contains(at_server[i].second)) << at_server[i].second;
    ASSERT_TRUE(taken_at.contains(at_server[i].second)) << at_server[i].second;
    EXPECT_LE(taken_at[at_server[i].second], at_server[i].first) << at_server[i].second;
    if (i == 0) continue;
    EXPECT_GT(at_server[i].first, at_server[i - 1].first) << i;
    EXPECT_GE(at_server[i].second, at_server[i - 1].second) << i;
  }
  EXPECT_NE(window_end.find("\"images_au_serveur\": " + std::to_string(at_server.size()) + ","), std::string::npos)
      << window_end;
  fs::remove_all(dir);
}

// With room for three handovers, the key R and SIGUSR2 ask for each one after the first click's.
TEST(WindowSession, TheKeyRAndSigusr2AskForTheNextHandovers) {
  const fs::path dir = fs::path(TALO_SCRATCH_DIR) / "WindowSessionKeyR";
  ASSERT_TRUE(seal_package_copy(dir)) << read_text(dir / ".err");
  ThreeHandoverWindow session;
  ASSERT_NO_FATAL_FAILURE(start_three_handover_window(session, dir));
  Display* dpy = session.screen.dpy;
  StartedProgram& host = *session.host;
  const Window window = session.window;

  // The click's action and handover, until its verdict is shown: engines A and B have run.
  // Each engine seen, with when it was first seen, and those running at the last look.
  std::map<long, std::chrono::steady_clock::time_point> engines;
  std::set<long> running;
  const auto note_engines = [&] {
    running = platform::testing::processes_running_from(dir.string());
    for (const long pid : running) engines.emplace(pid, std::chrono::steady_clock::now());
    return running.size();
  };
  platform::testing::send_button_press(dpy, window, Button1, 360, 380);
  State settled;
  settled.target_hp = 90;
  ASSERT_TRUE(wait_until(
      [&] {
        note_engines();
        return grab(dpy, window).shows(kPicture, 4, render_frame(settled));
      },
      kSessionPatience));
  const KeyCode r = XKeysymToKeycode(dpy, XK_r);
  // Requests made while a new engine is watched wait for the watch, as one: R once, and once
  // the handover it asked for has launched its engine, SIGUSR2, which asks as R does.
  platform::testing::send_key_press(dpy, window, r);
  EXPECT_TRUE(wait_until([&] { return note_engines() > 0 && engines.size() == 3; }, kSessionPatience))
      << engines.size() << " engines seen";
  host.signal(SIGUSR2);
  // Two more launches. The last one's switch shows nothing outside: its pictures are its
  // predecessor's. But where a standby not yet switched in is let go, its predecessor runs on;
  // where it has been switched in, the predecessor is retired once the watch is over. The
  // last one running alone has been switched in. Until then the window stays open.
  EXPECT_TRUE(wait_until([&] { return note_engines() <= 2 && engines.size() == 4; }, kSessionPatience))
      << engines.size() << " engines seen";
  long last = 0;
  auto last_seen = std::chrono::steady_clock::time_point::min();
  for (const auto& [pid, seen] : engines) {
    if (seen >= last_seen) std::tie(last, last_seen) = std::tie(pid, seen);
  }
  EXPECT_TRUE(wait_until([&] { return note_engines() == 1; }, kSessionPatience));
  EXPECT_EQ(running, std::set<long>{last}) << "the last engine launched is not the one left running";

  const std::string out = close_and_read_output(session, dir);
  EXPECT_EQ(summary_value(out, "releves"), "3/3 echouees=aucune") << out;
  EXPECT_EQ(summary_value(out, "moteur_actif"), "B") << out;
  EXPECT_EQ(summary_value(out, "actions"), "1:A") << out;
  EXPECT_NE(out.find("  PREPARING_A\n"), std::string::npos) << out;
  EXPECT_TRUE(platform::testing::processes_running_from(dir.string()).empty());
  fs::remove_all(dir);
}

// A build whose attack is shorter is rolled back in the watch of the click's handover, and every
// R after it is refused at once: the session ends on A, every handover failed.
TEST(WindowSession, ABuildWhoseRuleDiffersIsRefusedAtEveryR) {
  const fs::path dir = fs::path(TALO_SCRATCH_DIR) / "WindowSessionRefusedBuild";
  ASSERT_TRUE(seal_package_copy(dir, "short-attack")) << read_text(dir / ".err");
  ThreeHandoverWindow session;
  ASSERT_NO_FATAL_FAILURE(start_three_handover_window(session, dir));
  Display* dpy = session.screen.dpy;
  const Window window = session.window;
  platform::testing::send_button_press(dpy, window, Button1, 360, 380);
  // R every half second for ten seconds: requests made while one waits make one, and those
  // after the third handover has started are dropped.
  const KeyCode r = XKeysymToKeycode(dpy, XK_r);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    platform::testing::send_key_press(dpy, window, r);
  }
  const std::string out = close_and_read_output(session, dir);
  EXPECT_EQ(summary_value(out, "releves"), "0/3 echouees=1,2,3") << out;
  EXPECT_EQ(summary_value(out, "moteur_actif"), "A") << out;
  EXPECT_NE(out.find("  PANNE_B B a divergé : State { seq: "), std::string::npos) << out;
  EXPECT_EQ(platform::testing::occurrences(out, "  ABANDON_B build déjà refusé : a divergé à la relève 1\n"), 2u)
      << out;
  fs::remove_all(dir);
}

// With --suivre each new seal asks for the next handover by itself, and a key file that is no
// seal's has its handover refused with the verification's text while the session goes on.
TEST(WindowSession, ANewSealIsTakenUpByItself) {
  const fs::path dir = fs::path(TALO_SCRATCH_DIR) / "WindowSessionFollow";
  ASSERT_TRUE(seal_package_copy(dir)) << read_text(dir / ".err");
  ThreeHandoverWindow session;
  ASSERT_NO_FATAL_FAILURE(start_three_handover_window(session, dir, {"--suivre"}));
  Display* dpy = session.screen.dpy;
  std::set<long> seen;
  // Engines seen so far, and whether only one runs: the last handover's watch is over.
  const auto settled_after = [&](std::size_t launched) {
    return wait_until(
        [&] {
          const std::set<long> running = platform::testing::processes_running_from(dir.string());
          seen.insert(running.begin(), running.end());
          return seen.size() == launched && running.size() == 1;
        },
        kSessionPatience);
  };
  platform::testing::send_button_press(dpy, session.window, Button1, 360, 380);
  EXPECT_TRUE(settled_after(2)) << seen.size() << " engines seen";
  ASSERT_EQ(run({TALO_HOST_PROGRAM, "--sceller", (dir / "pkg").string(), "--cle", (dir / "pkg.key").string()}, dir), 0);
  EXPECT_TRUE(settled_after(3)) << seen.size() << " engines seen";
  std::ofstream(dir / "pkg.key", std::ios::trunc) << "pas une clé";
  // The refused handover launches nothing; its abandon is in the log, read once the window closes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string out = close_and_read_output(session, dir);
  EXPECT_EQ(summary_value(out, "releves"), "2/3 echouees=3") << out;
  EXPECT_EQ(summary_value(out, "moteur_actif"), "A") << out;
  EXPECT_NE(out.find("  ABANDON_B "), std::string::npos) << out;
  fs::remove_all(dir);
}

// A window that cannot open ends the host with its report and status 1, while the session
// thread it leaves running is still starting engine A: the process must end without tearing
// down what that thread uses, and without leaving the engine behind.
TEST(WindowSession, AWindowThatCannotOpenEndsTheHostWithItsReportEveryTime) {
  const fs::path dir = fs::path(TALO_SCRATCH_DIR) / "WindowSessionNoScreen";
  ASSERT_TRUE(seal_package_copy(dir)) << read_text(dir / ".err");
  const std::string package = (dir / "pkg").string();
  const std::string key = (dir / "pkg.key").string();
  // A display number that no server listens on.
  int number = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string nowhere = ":" + std::to_string(number);
  struct Case {
    std::vector<std::string> env;
    std::string report;
  };
  const Case cases[] = {
      {{"DISPLAY=" + nowhere}, "Error: XOpenDisplay\n\nCaused by:\n    impossible d'ouvrir l'écran \"" + nowhere + "\"\n"},
      {{"-u", "DISPLAY"}, "Error: XOpenDisplay\n\nCaused by:\n    impossible d'ouvrir l'écran \"\"\n"},
  };
  // Under LeakSanitizer, what it says of its suppressions is not the host's output.
  const char* leak_options = std::getenv("LSAN_OPTIONS");
  int runs = 0, failures = 0;
  for (int i = 0; i < 150; ++i) {
    for (const Case& c : cases) {
      std::vector<std::string> args{"/usr/bin/env"};
      args.insert(args.end(), c.env.begin(), c.env.end());
      if (leak_options != nullptr) args.push_back("LSAN_OPTIONS=" + std::string(leak_options) + ":print_suppressions=0");
      args.insert(args.end(), {TALO_HOST_PROGRAM, "--paquet", package, "--cle", key, "--window"});
      ++runs;
      const std::optional<int> status = run(args, dir);
      const std::string err = read_text(dir / ".err");
      if (status == 1 && err == c.report && read_text(dir / ".out").empty()) continue;
      if (++failures <= 3) ADD_FAILURE() << "run " << runs << ": status " << status.value_or(-2) << ", standard error:\n" << err;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << runs << " runs";
  EXPECT_TRUE(platform::testing::processes_running_from(dir.string()).empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talo
