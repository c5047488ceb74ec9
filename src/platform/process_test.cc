#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_groups_posix.h"
#include "platform/file.h"
#include "platform/pinned_executable.h"

namespace talo::platform {
namespace {

struct OpenFile {
  explicit OpenFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

ExitStatus wait_for_exit(Process& p) {
  for (;;) {
    auto st = p.poll_exit();
    EXPECT_TRUE(st);
    if (!st) return {};
    if (*st) return **st;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string read_all(PipeEnd& in) {
  std::string out;
  std::uint8_t buf[256];
  for (;;) {
    auto n = in.read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

// A started cat gives back what it is given, then ends normally.
void expect_echo(Result<SpawnedProcess> spawned) {
  ASSERT_TRUE(spawned) << spawned.error().one_line();
  const std::string hello = "bonjour";
  ASSERT_TRUE(write_all(spawned->input, std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
  spawned->input.close();
  EXPECT_EQ(read_all(spawned->output), hello);
  EXPECT_EQ(wait_for_exit(spawned->process).text(), "exit code: 0");
}

TEST(Process, PipesCarryStandardInputAndOutput) {
  OpenFile cat("/bin/cat");
  expect_echo(Process::spawn(cat.fd, "/bin/cat", {}));
}

TEST(Process, ExitTexts) {
  OpenFile sh("/bin/sh");
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"exit 3", "exit code: 3"},
      {"kill -ABRT $$", "signal: 6 (SIGABRT)"},
      {"kill -KILL $$", "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    auto spawned = Process::spawn(sh.fd, "/bin/sh", {"-c", c.script});
    ASSERT_TRUE(spawned);
    EXPECT_EQ(wait_for_exit(spawned->process).text(), c.text);
  }
  EXPECT_EQ((ExitStatus{false, 0xC0000409u}).text(), "exit code: 0xc0000409");
}

TEST(Process, OnlyTheStandardDescriptorsReachTheChild) {
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);  // not close-on-exec: must still stay out of the child
  OpenFile sleep("/bin/sleep");
  auto first = Process::spawn(sleep.fd, "/bin/sleep", {"30"});
  ASSERT_TRUE(first);
  auto second = Process::spawn(sleep.fd, "/bin/sleep", {"30"});  // while the first one runs
  ASSERT_TRUE(second);
  for (auto* p : {&first->process, &second->process}) {
    // Until exec has finished, /proc shows the forked host's table; a leaked descriptor would
    // stay for good, so wait for the listing to settle.
    const std::string proc = "/proc/" + std::to_string(p->id()) + "/fd";
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> fds;
    for (int tries = 0; tries < 400 && fds != standard; ++tries) {
      if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      fds.clear();
      for (const auto& e : std::filesystem::directory_iterator(proc)) fds.insert(e.path().filename().string());
    }
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  }
  ::close(inheritable[0]);
  ::close(inheritable[1]);
}

TEST(Process, ExecFailureIsTheSystemError) {
  char path[] = "/tmp/talo-not-a-program-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "garbage\n", 8), 8);
  ::fchmod(fd, 0755);
  ::close(fd);
  OpenFile file(path);
  auto spawned = Process::spawn(file.fd, path, {});
  ::unlink(path);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message(), "Exec format error (os error 8)");
}

// Once the table of the children's groups is full, no child is started: its group would not
// be ended with the host. A free place starts one again.
TEST(Process, NoChildStartsWhoseGroupTheTableCannotHold) {
  std::vector<ChildGroupPlace> taken;
  for (ChildGroupPlace place = reserve_child_group(); place.group; place = reserve_child_group()) {
    taken.push_back(place);
  }
  ASSERT_FALSE(taken.empty());
  OpenFile cat("/bin/cat");
  auto refused = Process::spawn(cat.fd, "/bin/cat", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Resource temporarily unavailable (os error 11)");
  remember_child_group(taken.back(), 0);  // frees it
  taken.pop_back();
  expect_echo(Process::spawn(cat.fd, "/bin/cat", {}));
  for (const ChildGroupPlace& place : taken) remember_child_group(place, 0);
}

// The line of /proc/PID/status that starts with `key` ("SigIgn:", "SigBlk:"), without the key.
std::string status_field(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key);
  if (at == std::string::npos) return "<absent>";
  const auto start = status.find_first_not_of(" \t", at + 1 + key.size());
  return status.substr(start, status.find('\n', start) - start);
}

// Started from a program that ignores SIGHUP and SIGINT and blocks SIGUSR1 (and from a thread
// that forks with every signal blocked), the child still gets every signal at its default and
// none blocked; SIGPIPE, which the test program ignores, too.
TEST(Process, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore {}, old_hup {}, old_int {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_int), 0);
  sigset_t usr1, old_mask;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  OpenFile cat("/bin/cat");
  auto spawned = Process::spawn(cat.fd, "/bin/cat", {"/proc/self/status"});
  std::string parent_status;
  {
    OpenFile own("/proc/self/status");
    char buf[8192];
    const ssize_t n = ::read(own.fd, buf, sizeof buf);
    if (n > 0) parent_status.assign(buf, static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);

  ASSERT_TRUE(spawned) << spawned.error().one_line();
  spawned->input.close();
  const std::string status = read_all(spawned->output);
  EXPECT_EQ(wait_for_exit(spawned->process).text(), "exit code: 0");
  EXPECT_NE(status_field(parent_status, "SigIgn:"), "0000000000000000");  // what there was to shed
  EXPECT_EQ(status_field(status, "SigIgn:"), "0000000000000000");
  EXPECT_EQ(status_field(status, "SigBlk:"), "0000000000000000");
}

// The pinned copy is sealed: even through a descriptor of its own, as another process could open
// it under /proc, nobody can write to it, and it is what starts.
TEST(PinnedExecutable, TheCopyIsSealedAndStarts) {
  auto file = File::open_for_reading("/bin/cat");
  ASSERT_TRUE(file) << file.error().one_line();
  auto pinned = PinnedExecutable::pin(std::move(*file), 1u << 30, "/bin/cat");
  ASSERT_TRUE(pinned) << pinned.error().one_line();
  const std::string self = "/proc/self/fd/" + std::to_string(pinned->native());
  const int writer = ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(::write(writer, "x", 1), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::ftruncate(writer, 0), -1);
  ::close(writer);

  expect_echo(Process::spawn(pinned->native(), "/bin/cat", {}));
}

// The first line a child writes, without its line feed.
std::string first_line(PipeEnd& in) {
  std::string line;
  std::uint8_t c;
  for (;;) {
    auto n = in.read(std::span(&c, 1));
    if (!n || *n == 0 || c == '\n') return line;
    line += static_cast<char>(c);
  }
}

// Whether the process `pid` is gone or has ended (a zombie that nobody has reaped yet).
bool ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto state = text.find(") ");
  return state != std::string::npos && (text[state + 2] == 'Z' || text[state + 2] == 'X');
}

bool ends_within_seconds(long pid, int seconds) {
  for (int i = 0; i < seconds * 200 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ended(pid);
}

// A process the child started and left in its group ends with the child: when the child is
// dropped while it runs, and when it exited by itself and its end is taken.
TEST(Process, WhatTheChildStartedEndsWithIt) {
  OpenFile sh("/bin/sh");
  struct Case {
    const char* script;  // writes the pid of a process it leaves behind
    bool dropped;
  };
  const Case cases[] = {
      {"sleep 30 & echo $!; exec sleep 30", true},
      {"sleep 30 & echo $!", false},
  };
  for (const Case& c : cases) {
    long left = 0;
    {
      auto spawned = Process::spawn(sh.fd, "/bin/sh", {"-c", c.script});
      ASSERT_TRUE(spawned) << spawned.error().one_line();
      left = std::stol(first_line(spawned->output));
      ASSERT_FALSE(ended(left)) << c.script;
      if (!c.dropped) {
        EXPECT_EQ(wait_for_exit(spawned->process).text(), "exit code: 0");
      }
    }
    EXPECT_TRUE(ends_within_seconds(left, 5)) << c.script;
    if (!ended(left)) ::kill(static_cast<pid_t>(left), SIGKILL);
  }
}

// The process group of `pid`, from /proc (a zombie keeps its own); -1 when it cannot be read.
long process_group(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  const auto after_name = text.rfind(") ");
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string state;
  long parent = 0, group = -1;
  fields >> state >> parent >> group;
  return group;
}

// Once spawn has returned, the child leads a group of its own, numbered as the child, whether it
// is still running or has already ended.
TEST(Process, TheChildLeadsAGroupOfItsOwnOnceStarted) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"/bin/sleep", {"30"}}, {"/bin/true", {}}};
  for (const Case& c : cases) {
    OpenFile program(c.program);
    auto spawned = Process::spawn(program.fd, c.program, c.args);
    ASSERT_TRUE(spawned) << spawned.error().one_line();
    const long pid = spawned->process.id();
    EXPECT_EQ(process_group(pid), pid) << c.program;
    EXPECT_NE(process_group(pid), process_group(::getpid())) << c.program;
  }
}

// The kernel ends a child when the thread that forked it ends: a child asked for by a thread
// that ends at once lives on all the same, until it is dropped.
TEST(Process, AChildOutlivesTheThreadThatAskedForIt) {
  OpenFile sleep("/bin/sleep");
  std::optional<Result<SpawnedProcess>> spawned;
  std::thread([&] { spawned = Process::spawn(sleep.fd, "/bin/sleep", {"30"}); }).join();
  ASSERT_TRUE(*spawned) << (*spawned).error().one_line();
  Process& process = (*spawned)->process;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto status = process.poll_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status) << (*status)->text();
}

TEST(Process, DroppingTerminatesAndReaps) {
  // sleep itself, not a shell around it: a grandchild would outlive the kill and hold stderr.
  OpenFile sleep("/bin/sleep");
  long pid;
  {
    auto spawned = Process::spawn(sleep.fd, "/bin/sleep", {"30"});
    ASSERT_TRUE(spawned);
    pid = spawned->process.id();
    EXPECT_TRUE(spawned->process.running());
  }
  // Reaped: the pid is no longer our child.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
}

}  // namespace
}  // namespace talo::platform
