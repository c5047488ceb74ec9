// The Windows programs' resources and headers as the system reads them: each one's manifest,
// version and the Windows it needs, and the host's and talo-trace's icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Program {
  const char* name;
  const wchar_t* path;
  bool graphical;  // the host and talo-trace, which runs its sessions: per-monitor DPI awareness and an icon
};

const Program kPrograms[] = {
    {"talo-host", TALO_HOST_EXE, true},
    {"talo-trace", TALO_TRACE_EXE, true},
    {"engine A", TALO_ENGINE_A_EXE, false},
    {"engine B", TALO_ENGINE_B_EXE, false},
};

// The program's resources, loaded as data: nothing of it runs.
struct Loaded {
  explicit Loaded(const wchar_t* path)
      : module(::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Loaded() {
    if (module != nullptr) ::FreeLibrary(module);
  }
  std::string resource(LPCWSTR type, LPCWSTR id) const {
    HRSRC found = ::FindResourceW(module, id, type);
    if (found == nullptr) return {};
    HGLOBAL data = ::LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(::LockResource(data));
    return bytes ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
  }
  HMODULE module;
};

// The subsystem and system versions of the program's header: Windows 10, which it needs.
std::pair<int, int> header_versions(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 0x40) return {-1, -1};
  std::uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  // The optional header follows the signature (4 bytes) and the file header (20): the major
  // system version at 40, the major subsystem version at 48.
  const std::size_t optional = pe + 24;
  if (bytes.size() < optional + 52) return {-1, -1};
  std::uint16_t os = 0, subsystem = 0;
  std::memcpy(&os, bytes.data() + optional + 40, 2);
  std::memcpy(&subsystem, bytes.data() + optional + 48, 2);
  return {os, subsystem};
}

TEST(ProgramResources, ManifestVersionAndIcon) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    Loaded program(p.path);
    ASSERT_NE(program.module, nullptr);
    EXPECT_EQ(header_versions(p.path), (std::pair<int, int>{10, 10}));
    const std::string manifest = program.resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));  // RT_MANIFEST
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("version=\"" TALO_VERSION ".0\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>") != std::string::npos, p.graphical) << manifest;
    EXPECT_EQ(!program.resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1)).empty(), p.graphical);  // RT_GROUP_ICON

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(p.path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(p.path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, TALO_VERSION);
    wchar_t* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\040C04B0\\ProductVersion",
                                 reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), L"" TALO_VERSION);
  }
}

}  // namespace
