#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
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

// On a copy of its own: other test processes run the child at the same time. An executable that
// someone holds open for writing cannot be pinned; one that is pinned can be neither written,
// renamed nor deleted until the process has started from it.
TEST(Process, APinnedExecutableIsStartedAndCannotBeChangedMeanwhile) {
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path() / ("talo-pinned-child-" + std::to_string(::GetCurrentProcessId()) + ".exe");
  std::filesystem::copy_file(TALO_PROCESS_CHILD, copy, std::filesystem::copy_options::overwrite_existing);
  {
    auto file = File::open_for_reading(copy.string());
    ASSERT_TRUE(file) << file.error().one_line();
    HANDLE writer = ::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto refused = PinnedExecutable::pin(std::move(*file), 1u << 30);
    ::CloseHandle(writer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), system_error(ERROR_SHARING_VIOLATION).message());
  }
  {
    auto file = File::open_for_reading(copy.string());
    ASSERT_TRUE(file) << file.error().one_line();
    auto pinned = PinnedExecutable::pin(std::move(*file), 1u << 30);
    ASSERT_TRUE(pinned) << pinned.error().one_line();
    HANDLE writer = ::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    const std::wstring moved = copy.wstring() + L".moved";
    EXPECT_FALSE(::MoveFileW(copy.c_str(), moved.c_str()));
    EXPECT_FALSE(::DeleteFileW(copy.c_str()));
    auto spawned = Process::spawn(pinned->native(), copy.string(), {"exit", "0"});
    ASSERT_TRUE(spawned) << spawned.error().one_line();
    EXPECT_EQ(exit_text(spawned->process), "exit code: 0");
  }
  std::filesystem::remove(copy);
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
