#include "platform/testing/running_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>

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

// The folder prefix of this process's own copies of the engines it starts (see
// PinnedExecutable), in the form of `comparable`: "…\talo-PID" followed by "\" or "-".
std::wstring own_copies_prefix() {
  wchar_t temp[MAX_PATH * 4];
  const DWORD n = ::GetTempPathW(MAX_PATH * 4, temp);
  if (n == 0 || n >= MAX_PATH * 4) return {};
  // In its long form, as the copies' names are (the variable may hold short names).
  wchar_t full[MAX_PATH * 4];
  const DWORD m = ::GetLongPathNameW(temp, full, MAX_PATH * 4);
  const std::wstring folder = m > 0 && m < MAX_PATH * 4 ? std::wstring(full, m) : std::wstring(temp, n);
  return comparable(folder + L"talo-" + std::to_wstring(::GetCurrentProcessId()));
}

bool under(const std::wstring& path, const std::wstring& prefix) { return path.rfind(prefix, 0) == 0; }

bool in_own_copies(const std::wstring& path, const std::wstring& prefix) {
  return !prefix.empty() && under(path, prefix) && path.size() > prefix.size() &&
         (path[prefix.size()] == L'\\' || path[prefix.size()] == L'-');
}

}  // namespace

std::set<long> processes_running_from(const std::string& dir) {
  std::set<long> pids;
  const std::wstring prefix = comparable(to_utf16(dir));
  const std::wstring copies = own_copies_prefix();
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
    if (::QueryFullProcessImageNameW(process, 0, image, &size) && ::GetExitCodeProcess(process, &code) &&
        code == STILL_ACTIVE) {
      const std::wstring path = comparable(std::wstring(image, size));
      if (under(path, prefix) || in_own_copies(path, copies)) pids.insert(static_cast<long>(entry.th32ProcessID));
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return pids;
}

}  // namespace talo::platform::testing
