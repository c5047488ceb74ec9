#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/pinned_executable.h"
#include "platform/system_error.h"

namespace talo::platform {
namespace {

struct Child {
  Child() {
    auto opened = File::open_for_reading(TALO_PROCESS_CHILD);
    EXPECT_TRUE(opened) << opened.error().one_line();
    if (opened) file = std::move(*opened);
  }
  Result<SpawnedProcess> spawn(const std::vector<std::string>& args) {
    return Process::spawn(file.native(), TALO_PROCESS_CHILD, args);
  }
  File file;
};

std::string read_all(PipeEnd& in) {
  std::string out;
  std::uint8_t buf[256];
  for (;;) {
    auto n = in.read(buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

std::string exit_text(Process& p) {
  p.wait();
  auto st = p.poll_exit();
  EXPECT_TRUE(st && *st);
  return st && *st ? (*st)->text() : "";
}

TEST(Process, PipesCarryStandardInputAndOutput) {
  Child child;
  auto spawned = child.spawn({"echo"});
  ASSERT_TRUE(spawned) << spawned.error().one_line();
  const std::string hello = "bonjour";
  ASSERT_TRUE(write_all(spawned->input, std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
  spawned->input.close();
  EXPECT_EQ(read_all(spawned->output), hello);
  EXPECT_EQ(exit_text(spawned->process), "exit code: 0");
}

TEST(Process, ArgumentsArriveAsTheyWereGiven) {
  Child child;
  const std::vector<std::string> args = {"args",     "--panne", "activation", "",          "deux mots",
                                         "a\"b",     "c:\\d\\",  "e\\\\\"f",   "\\\\x y\\", "é☃"};
  auto spawned = child.spawn(args);
  ASSERT_TRUE(spawned) << spawned.error().one_line();
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "|";
  EXPECT_EQ(read_all(spawned->output), expected);
}

TEST(Process, ExitTexts) {
  Child child;
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"exit", "3"}, "exit code: 3"},
      {{"fail"}, "exit code: 0xc0000409"},
      {{"crash"}, "exit code: 0xc0000005"},
  };
  for (const auto& c : cases) {
    auto spawned = child.spawn(c.args);
    ASSERT_TRUE(spawned) << spawned.error().one_line();
    EXPECT_EQ(exit_text(spawned->process), c.text);
  }
  auto running = child.spawn({"echo"});
  ASSERT_TRUE(running);
  auto still = running->process.poll_exit();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  running->process.terminate();
  EXPECT_EQ(exit_text(running->process), "exit code: 1");
}

// Only the engine's own pipe ends and standard error are handed on, whatever else the host
// has made inheritable: the child cannot signal an inheritable event of the parent's.
TEST(Process, OnlyTheStandardHandlesReachTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  Child child;
  auto spawned = child.spawn({"signal", std::to_string(reinterpret_cast<std::uintptr_t>(event))});
  ASSERT_TRUE(spawned) << spawned.error().one_line();
  EXPECT_EQ(read_all(spawned->output), "not held");
  EXPECT_EQ(exit_text(spawned->process), "exit code: 0");
  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::CloseHandle(event);
}

namespace fs = std::filesystem;

// A scratch folder of this test process's own: other test processes run at the same time.
struct Scratch {
  explicit Scratch(const std::string& name)
      : path(fs::temp_directory_path() / (name + "-" + std::to_string(::GetCurrentProcessId()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

fs::path own_program() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return fs::path(std::wstring(self, n));
}

std::wstring name_of(HANDLE h) {
  wchar_t name[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleW(h, name, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  return std::wstring(name, n < MAX_PATH * 4 ? n : 0);
}

TEST(PinnedExecutable, AFileHeldOpenForWritingIsRefusedByName) {
  Scratch scratch("talo-pin-held");
  const fs::path child = scratch.path / "child.exe";
  fs::copy_file(TALO_PROCESS_CHILD, child);
  auto file = File::open_for_reading(child.string());
  ASSERT_TRUE(file) << file.error().one_line();
  HANDLE writer = ::CreateFileW(child.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto refused = PinnedExecutable::pin(std::move(*file), 1u << 30, child.string());
  ::CloseHandle(writer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "fichier ouvert par un autre programme : " + child.string());
  ASSERT_EQ(refused.error().causes().size(), 1u);
  EXPECT_EQ(refused.error().causes()[0], system_error(ERROR_SHARING_VIOLATION).message());
}

// The first pin of a host sweeps the copies' folders that hosts of its user ended without their
// exit left behind (a host whose process no longer runs), and nothing else: not a folder of a
// host that runs, nor one of another name. Each test runs in a process of its own, whose first
// pin this is.
TEST(PinnedExecutable, TheFirstPinSweepsTheFoldersOfHostsThatNoLongerRun) {
  const fs::path temp = fs::temp_directory_path();
  // A process number that names no process (the system's are multiples of 4).
  DWORD gone = 4'000'000;
  for (HANDLE h; (h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, gone)) != nullptr; gone += 4) {
    ::CloseHandle(h);
  }
  const fs::path left = temp / ("talo-" + std::to_string(gone) + "-3");
  const fs::path alive = temp / ("talo-" + std::to_string(::GetCurrentProcessId()) + "-99");
  const fs::path other = temp / "talo-copies-de-quelqu-un";
  for (const fs::path& dir : {left, alive, other}) {
    fs::create_directories(dir);
    std::ofstream(dir / "1-talo-engine.exe") << "MZ";
  }
  auto file = File::open_for_reading(TALO_PROCESS_CHILD);
  ASSERT_TRUE(file) << file.error().one_line();
  auto pinned = PinnedExecutable::pin(std::move(*file), 1u << 30, TALO_PROCESS_CHILD);
  ASSERT_TRUE(pinned) << pinned.error().one_line();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(alive / "1-talo-engine.exe"));
  EXPECT_TRUE(fs::exists(other / "1-talo-engine.exe"));
  fs::remove_all(alive);
  fs::remove_all(other);
}

// How the name that was pinned is made to lead to another program afterwards.
struct Swap {
  fs::path program;                                       // the path pinned, under the case's folder
  bool (*prepare)(const fs::path& dir);                   // false: the system here cannot make it
  bool (*swap)(const fs::path& dir, const fs::path& other);
};

// Pins the case's program, checks that nobody can change the copy, swaps the name for another
// program (one that lists its tests where the child writes its arguments), then starts the pin:
// what runs must be the child, and the copy must be gone once it has ended and the pin dropped.
void expect_the_pinned_program_starts(const Swap& c, const fs::path& dir) {
  const fs::path program = dir / c.program;
  auto file = File::open_for_reading(program.string(), LinkPolicy::Follow);
  ASSERT_TRUE(file) << file.error().one_line();
  auto pinned = PinnedExecutable::pin(std::move(*file), 1u << 30, program.string());
  ASSERT_TRUE(pinned) << pinned.error().one_line();
  const std::wstring copy = name_of(pinned->native());
  ASSERT_FALSE(copy.empty());

  HANDLE writer = ::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::MoveFileW(copy.c_str(), (copy + L".moved").c_str()));
  EXPECT_FALSE(::DeleteFileW(copy.c_str()));

  ASSERT_TRUE(c.swap(dir, own_program())) << "the name could not be pointed elsewhere";
  {
    auto spawned = Process::spawn(pinned->native(), program.string(), {"args", "--gtest_list_tests"});
    ASSERT_TRUE(spawned) << spawned.error().one_line();
    pinned = PinnedExecutable();
    EXPECT_EQ(read_all(spawned->output), "--gtest_list_tests|");
    EXPECT_EQ(exit_text(spawned->process), "exit code: 0");
  }
  EXPECT_EQ(::GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Once pinned, the name the engine was verified under may lead to another program: its folder
// renamed and a new one put in its place, or a link in a parent folder pointed elsewhere. What
// starts is still the program that was pinned.
TEST(PinnedExecutable, WhatStartsIsWhatWasPinnedAfterItsFolderIsReplaced) {
  Scratch scratch("talo-pin-folder");
  const Swap folder{"build/child.exe",
                    [](const fs::path& dir) {
                      fs::create_directories(dir / "build");
                      return fs::copy_file(TALO_PROCESS_CHILD, dir / "build/child.exe");
                    },
                    [](const fs::path& dir, const fs::path& other) {
                      std::error_code failed;
                      fs::rename(dir / "build", dir / "build.old", failed);
                      return !failed && fs::create_directories(dir / "build") &&
                             fs::copy_file(other, dir / "build/child.exe");
                    }};
  ASSERT_TRUE(folder.prepare(scratch.path));
  expect_the_pinned_program_starts(folder, scratch.path);
}

TEST(PinnedExecutable, WhatStartsIsWhatWasPinnedAfterALinkIsRepointed) {
  Scratch scratch("talo-pin-link");
  const Swap link{"current/child.exe",
                  [](const fs::path& dir) {
                    fs::create_directories(dir / "one");
                    fs::create_directories(dir / "two");
                    fs::copy_file(TALO_PROCESS_CHILD, dir / "one/child.exe");
                    const std::wstring at = (dir / "current").wstring(), target = (dir / "one").wstring();
                    // Unprivileged where the system allows it (0x2: developer mode).
                    ::CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2);
                    std::error_code missing;
                    return fs::exists(dir / "current/child.exe", missing);
                  },
                  [](const fs::path& dir, const fs::path& other) {
                    fs::copy_file(other, dir / "two/child.exe");
                    const std::wstring at = (dir / "current").wstring(), target = (dir / "two").wstring();
                    return ::RemoveDirectoryW(at.c_str()) &&
                           ::CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2);
                  }};
  // Wine 8 makes no directory link (its call succeeds and makes nothing), nor does Windows
  // without the privilege or developer mode.
  if (!link.prepare(scratch.path)) GTEST_SKIP() << "no directory link can be made here";
  expect_the_pinned_program_starts(link, scratch.path);
}

// A process started as an engine is started (in the starting process's job) ends when the
// process that started it is killed, and so does what it started itself.
TEST(Process, EnginesAndTheirChildrenEndWhenTheHostIsKilled) {
  auto pipe = create_pipe();
  ASSERT_TRUE(pipe) << pipe.error().one_line();
  // The host of this test: a plain child of the test, in no job of the test's.
  const std::wstring program = fs::path(TALO_PROCESS_CHILD).wstring();
  std::wstring command = L"\"" + program + L"\" host";
  HANDLE output = pipe->write_end.native();
  ASSERT_TRUE(::SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  PROCESS_INFORMATION host{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &host));
  ::CloseHandle(host.hThread);
  pipe->write_end.close();

  std::string ids;
  std::uint8_t one = 0;
  while (ids.find('\n') == std::string::npos) {
    auto n = pipe->read_end.read(std::span(&one, 1));
    ASSERT_TRUE(n && *n == 1) << "the host ended before it had started its engine: " << ids;
    ids += static_cast<char>(one);
  }
  std::vector<HANDLE> started;
  for (std::size_t at = 0; at < ids.size();) {
    const std::size_t end = ids.find_first_of(" \n", at);
    const auto pid = static_cast<DWORD>(std::stoul(ids.substr(at, end - at)));
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr) << "process " << pid << " of " << ids;
    started.push_back(process);
    at = end + 1;
  }
  ASSERT_EQ(started.size(), 2u) << ids;
  for (HANDLE p : started) EXPECT_EQ(::WaitForSingleObject(p, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(::TerminateProcess(host.hProcess, 9));
  ::WaitForSingleObject(host.hProcess, INFINITE);
  ::CloseHandle(host.hProcess);
  // Each sleeps for a minute unless it is ended with the host: half of that is patience enough.
  for (HANDLE p : started) {
    EXPECT_EQ(::WaitForSingleObject(p, 30000), WAIT_OBJECT_0) << "left running after its host: " << ids;
    ::TerminateProcess(p, 1);
    ::CloseHandle(p);
  }
}

TEST(Process, DroppingTerminatesAndWaits) {
  Child child;
  DWORD pid = 0;
  {
    auto spawned = child.spawn({"echo"});
    ASSERT_TRUE(spawned);
    pid = static_cast<DWORD>(spawned->process.id());
    EXPECT_TRUE(spawned->process.running());
  }
  HANDLE after = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (after != nullptr) {
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(after, &code));
    EXPECT_EQ(code, 1u);
    ::CloseHandle(after);
  }
}

}  // namespace
}  // namespace talo::platform
