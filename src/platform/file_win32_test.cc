// Windows file writing: what the key file and the package's files meet on a user's disk.
#include "platform/file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/system_error.h"
#include "platform/system_path_win32.h"

namespace talo::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string content_of(const fs::path& path) {
  auto file = File::open_for_reading(path.string(), LinkPolicy::Follow);
  EXPECT_TRUE(file) << file.error().one_line();
  std::string out;
  std::uint8_t buf[256];
  while (file) {
    auto n = file->read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

// A file that exists is emptied and written again, keeping its attributes: a hidden or system
// key file is rewritten (creating it anew over one is refused by Windows unless the new
// attributes name those bits again).
TEST(WriteWholeFile, AnExistingFileIsRewrittenWithItsAttributes) {
  const fs::path dir = fs::temp_directory_path() / ("talo-write-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* name;
    DWORD attributes;
  };
  const Case cases[] = {
      {"normal", FILE_ATTRIBUTE_NORMAL},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const Case& c : cases) {
    for (const LinkPolicy links : {LinkPolicy::Follow, LinkPolicy::Refuse}) {
      SCOPED_TRACE(std::string(c.name) + (links == LinkPolicy::Follow ? ", following links" : ", refusing links"));
      const fs::path file = dir / "cle";
      ASSERT_TRUE(write_whole_file(file.string(), bytes_of("une clé bien plus longue que la suivante"), links));
      ASSERT_TRUE(::SetFileAttributesW(file.c_str(), c.attributes));
      auto written = write_whole_file(file.string(), bytes_of("nouvelle clé"), links);
      ASSERT_TRUE(written) << written.error().one_line();
      EXPECT_EQ(content_of(file), "nouvelle clé");
      EXPECT_EQ(::GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                c.attributes & ~FILE_ATTRIBUTE_NORMAL);
      ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      fs::remove(file);
    }
  }
  fs::remove_all(dir);
}

// The C runtime's error numbers, as a thread that cannot be started reports them, are not the
// system's error codes: EAGAIN is 11, which the system calls ERROR_BAD_FORMAT.
// Paths at the file calls: made whole in the extended form, a share's as UNC; a device name is
// left in the device form the system gives it, which the calls take (the extended UNC form of
// "\\.\NUL" names no file).
TEST(SystemPath, ExtendedFormsAndDevices) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\dossier\\..\\cle.pem", L"\\\\?\\C:\\cle.pem"},
      {"C:/dossier/cle.pem", L"\\\\?\\C:\\dossier\\cle.pem"},
      {"\\\\serveur\\partage\\cle.pem", L"\\\\?\\UNC\\serveur\\partage\\cle.pem"},
      {"NUL", L"\\\\.\\NUL"},
      {"CON", L"\\\\.\\CON"},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"", L""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(system_path(path), expected) << path;
}

TEST(SystemError, CRuntimeNumbersTakeTheCRuntimesMessage) {
  for (const int code : {EAGAIN, ENOMEM, EINVAL}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(c_runtime_error(code).message(), std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    EXPECT_NE(c_runtime_error(code).message(), system_error(code).message());
  }
}

}  // namespace
}  // namespace talo::platform
