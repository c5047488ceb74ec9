#include "platform/testing/running_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>
#include <vector>

#include "platform/utf16_win32.h"

namespace talo::platform::testing {

namespace {

// The full form of a path: backslashes only, folded to lower case, as the system compares names.
std::wstring comparable(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  std::wstring out = n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : path;
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c == L'/' ? L'\\' : c));
  return out;
}

// The program name that `process` was started with: the first word of its command line.
std::wstring program_name(HANDLE process) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  constexpr int kCommandLine = 60;  // ProcessCommandLineInformation: a UNICODE_STRING and its text
  struct Text {
    USHORT length;
    USHORT capacity;
    wchar_t* buffer;
  };
  std::vector<unsigned char> buffer(65536);
  ULONG size = 0;
  if (query == nullptr || query(process, kCommandLine, buffer.data(), static_cast<ULONG>(buffer.size()), &size) != 0) {
    return {};
  }
  const auto* text = reinterpret_cast<const Text*>(buffer.data());
  std::wstring_view line(text->buffer, text->length / sizeof(wchar_t));
  if (!line.empty() && line.front() == L'"') {
    line.remove_prefix(1);
    return std::wstring(line.substr(0, line.find(L'"')));
  }
  return std::wstring(line.substr(0, line.find_first_of(L" \t")));
}

}  // namespace

std::set<long> processes_running_from(const std::string& dir) {
  std::set<long> pids;
  const std::wstring prefix = comparable(to_utf16(dir));
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    DWORD code = 0;
    // A process that has ended but is still held by a handle is not running.
    // An engine runs from a copy of its own, but is started with its name in the package.
    if (::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
        ((::QueryFullProcessImageNameW(process, 0, image, &size) &&
          comparable(std::wstring(image, size)).rfind(prefix, 0) == 0) ||
         comparable(program_name(process)).rfind(prefix, 0) == 0)) {
      pids.insert(static_cast<long>(entry.th32ProcessID));
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return pids;
}

}  // namespace talo::platform::testing
