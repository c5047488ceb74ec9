// The soak (Linux): one window session of the real host under an Xvfb of its own for a long
// time, clicked every few seconds, with the host's resident memory and descriptor count sampled
// at a fixed period. At the end the window is closed as a user would, and the figures are
// printed with whether they stayed flat once the session had settled.
//
//   soak [--minutes M] [--click-seconds C] [--sample-seconds S] [--work DIR]
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/file_text.h"
#include "platform/testing/started_program.h"
#include "platform/testing/x11_test_support.h"

namespace talo::chaos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::testing::read_text;
using platform::testing::StartedProgram;
using std::chrono::seconds;

// Samples taken before this are the session settling (handover, six actions, retirement).
constexpr seconds kSettle{90};

// The macros used for paths, here and in soak(), must be defined by the build. With the defaults a
// run lasts 600 s, long enough to leave samples after kSettle.
struct Options {
  double minutes = 10;
  int click_seconds = 4;
  int sample_seconds = 10;
  fs::path work = TALO_SOAK_WORK;
};

// Reads options as name and value pairs; an unknown name gives nullopt, and main() then prints the
// usage. Both periods are raised to at least 1 s, since with a period of 0 the next due time in
// soak() would never advance and its loop would spin.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--minutes") o.minutes = std::stod(argv[i + 1]);
    else if (arg == "--click-seconds") o.click_seconds = std::max(1, std::stoi(argv[i + 1]));
    else if (arg == "--sample-seconds") o.sample_seconds = std::max(1, std::stoi(argv[i + 1]));
    else if (arg == "--work") o.work = argv[i + 1];
    else return std::nullopt;
  }
  // argc counts the program's name, so complete pairs make it odd. "soak --minutes 5 --work" has
  // argc 4: the loop reads one pair and the lone --work is refused here.
  if (argc % 2 == 0) return std::nullopt;
  return o;
}

bool is_session_window(Display* dpy, Window w) {
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint) == 0) return false;
  const bool found = hint.res_class != nullptr && std::strcmp(hint.res_class, "TaloSessionWindow") == 0;
  // Xlib allocates both strings for the caller, so they are freed here, after the comparison.
  XFree(hint.res_name);
  XFree(hint.res_class);
  return found;
}

// Searches depth first below `parent`, which is not tested itself, and stops at the first match. 0
// means not found, or that the tree could not be read.
Window find_session_window(Display* dpy, Window parent) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i)
    found = is_session_window(dpy, children[i]) ? children[i] : find_session_window(dpy, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// Waits for the host's window to be mapped: the root's structure events, not a polling loop.
Window wait_session_window(Display* dpy, seconds patience) {
  // Events are selected before the first search, and XSync waits until the server has handled the
  // request, so a window created after that search is announced.
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  const auto deadline = Clock::now() + patience;
  for (Window w = find_session_window(dpy, root); w == 0; w = find_session_window(dpy, root)) {
    // Empties Xlib's own queue, because events already read from the socket would not wake poll().
    // Their content is ignored; the next search decides.
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
    }
    // Recomputed each round, so unrelated events cannot stretch the wait. Nothing left must return
    // before poll(), where a negative timeout means waiting for ever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return find_session_window(dpy, root);
}

struct Sample {
  long seconds;
  long rss_kib;
  long fds;
};

// Reads one sample from /proc, or nullopt when the process can no longer be measured. rss_kib
// starts at -1 to tell a missing VmRSS line, as for a process that has ended but is not yet
// reaped, from a real value. In "VmRSS:  5120 kB", substr(6) drops the label and stol stops at the
// unit.
std::optional<Sample> sample(int pid, long at) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::istringstream status(read_text(proc / "status"));
  Sample s{at, -1, 0};
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) s.rss_kib = std::stol(line.substr(6));
  // The error code keeps a process that vanishes midway from throwing; the partial count is then
  // discarded with the sample.
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++s.fds;
  if (s.rss_kib < 0 || ec) return std::nullopt;
  return s;
}

std::string summary_value(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "<absent>";
}

// Returns 2 when the set-up fails (sealing or Xvfb), 1 when the window does not appear or the run
// is judged bad, and 0 otherwise.
int soak(const Options& o) {
  fs::create_directories(o.work);
  const fs::path package = o.work / "package", key = o.work / "package.key";
  // Sealing is given a copy under the work directory, not the build's own package; overwriting
  // lets the same directory serve again.
  for (const char* letter : {"A", "B"}) {
    fs::create_directories(package / letter);
    fs::copy_file(fs::path(TALO_PACKAGE_DIR) / letter / "talo-engine", package / letter / "talo-engine",
                  fs::copy_options::overwrite_existing);
  }
  StartedProgram sealing({TALO_HOST, "--sceller", package.string(), "--cle", key.string()}, o.work / "seal.out",
                         o.work / "seal.err");
  const auto sealed = sealing.wait_for(std::chrono::seconds(30));
  if (!sealed || sealed->signaled || sealed->code != 0) {
    std::fprintf(stderr, "soak: sealing failed\n");
    return 2;
  }
  const platform::testing::VirtualScreen screen(o.work / "xvfb.err");
  if (!screen.started()) {
    std::fprintf(stderr, "soak: Xvfb did not start (see %s)\n", (o.work / "xvfb.err").c_str());
    return 2;
  }
  // DISPLAY has to be set before the host starts, as no argument names the screen to it.
  const std::string display = screen.name();
  ::setenv("DISPLAY", display.c_str(), 1);
  StartedProgram host({TALO_HOST, "--paquet", package.string(), "--cle", key.string(), "--window"},
                      o.work / "host.out", o.work / "host.err");
  Display* dpy = XOpenDisplay(display.c_str());
  const Window window = dpy != nullptr ? wait_session_window(dpy, seconds(10)) : 0;
  int result = 1;
  if (host.started() && window != 0) {
    std::printf("soak: host %d in a window on %s for %.1f min, a click every %d s, a sample every %d s\n", host.pid(),
                display.c_str(), o.minutes, o.click_seconds, o.sample_seconds);
    std::printf("%8s %10s %5s\n", "seconds", "rss_kib", "fds");
    std::vector<Sample> samples;
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(static_cast<long>(o.minutes * 60000));
    // Both fall due at once, so the first click and the first sample are taken at 0 s.
    auto next_click = start, next_sample = start;
    bool alive = true;
    unsigned clicks = 0;
    while (alive && Clock::now() < end) {
      const auto now = Clock::now();
      if (now >= next_click) {
        platform::testing::send_button_press(dpy, window, Button1, 100, 100);
        ++clicks;
        // Counted from the previous due time and not from now, so delays do not add up: clicks
        // stay due at 0, 4, 8 s.
        next_click += seconds(o.click_seconds);
      }
      if (now >= next_sample) {
        const long at = std::chrono::duration_cast<seconds>(now - start).count();
        const auto s = sample(host.pid(), at);
        // A host that can no longer be sampled ends the loop early, and the cleared flag later
        // forces result 1.
        alive = s.has_value();
        if (s) {
          samples.push_back(*s);
          std::printf("%8ld %10ld %5ld\n", s->seconds, s->rss_kib, s->fds);
          std::fflush(stdout);
        }
        next_sample += seconds(o.sample_seconds);
      }
      // Sleeps until the nearest due time: 4, 8, 10, 12 s with the defaults. Including `end` keeps
      // a long period from overrunning the duration.
      std::this_thread::sleep_until(std::min({next_click, next_sample, end}));
    }
    platform::testing::send_close_request(dpy, window);
    const auto status = host.wait_for(std::chrono::seconds(10));
    const std::string out = read_text(o.work / "host.out");
    const std::string ending = !status            ? "still running 10 s after the window was closed"
                               : !status->signaled ? "exit status " + std::to_string(status->code)
                                                   : "signal " + std::to_string(status->code);
    std::printf("clicks sent: %u\nhost: %s\n", clicks, ending.c_str());
    for (const char* k : {"moteur_actif", "actions", "acquittements", "images_A", "panne", "sorties"})
      std::printf("  %s=%s\n", k, summary_value(out, k).c_str());
    // The status was taken before this, so a host that had to be killed still counts as not having
    // exited with 0.
    if (!status) host.kill();
    const bool exited_0 = status && !status->signaled && status->code == 0;
    // Flat: after settling, the descriptor count never moves and resident memory grows by no
    // more than 1 MiB from its first settled sample to its last.
    std::vector<Sample> settled;
    // With a sample every 10 s, the one at 90 s is the first kept.
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(settled),
                 [](const Sample& s) { return seconds(s.seconds) >= kSettle; });
    if (!settled.empty()) {
      auto [rmin, rmax] = std::minmax_element(settled.begin(), settled.end(),
                                              [](const Sample& x, const Sample& y) { return x.rss_kib < y.rss_kib; });
      auto [fmin, fmax] = std::minmax_element(settled.begin(), settled.end(),
                                              [](const Sample& x, const Sample& y) { return x.fds < y.fds; });
      // Last minus first, so a peak in between appears in the printed range without failing the
      // run: 5000, 7000, 5600 KiB is a growth of 600. A fall is negative and passes.
      const long growth = settled.back().rss_kib - settled.front().rss_kib;
      const bool flat = fmin->fds == fmax->fds && growth <= 1024;
      std::printf("settled from %ld s: rss %ld..%ld KiB (first %ld, last %ld, growth %ld KiB), fds %ld..%ld: %s\n",
                  settled.front().seconds, rmin->rss_kib, rmax->rss_kib, settled.front().rss_kib,
                  settled.back().rss_kib, growth, fmin->fds, fmax->fds, flat ? "flat" : "NOT FLAT");
      result = flat && alive && exited_0 ? 0 : 1;
    } else {
      std::printf("too short to settle (%ld s)\n", static_cast<long>(kSettle.count()));
      // Without settled samples flatness is not judged: a one-minute run returns 0 if the host
      // stayed alive and exited with 0.
      result = alive && exited_0 ? 0 : 1;
    }
  } else {
    std::fprintf(stderr, "soak: the host's window did not appear (see %s)\n", (o.work / "host.err").c_str());
    host.kill();
  }
  // Closed before returning, while `screen` and its X server object still exist.
  if (dpy != nullptr) XCloseDisplay(dpy);
  return result;
}

}  // namespace
}  // namespace talo::chaos

int main(int argc, char** argv) {
  const auto options = talo::chaos::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: soak [--minutes M] [--click-seconds C] [--sample-seconds S] [--work DIR]\n");
    return 2;
  }
  return talo::chaos::soak(*options);
}
