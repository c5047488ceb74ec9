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

// The command line that `process` was started with, read from its process parameters: the
// system's query of it (ProcessCommandLineInformation) is not in every version, nor in Wine.
std::wstring command_line_of(HANDLE process) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  struct BasicInformation {  // PROCESS_BASIC_INFORMATION
    LONG_PTR exit_status;
    void* peb;
    ULONG_PTR affinity, priority, pid, parent_pid;
  };
  struct Text {  // UNICODE_STRING
    USHORT length;
    USHORT capacity;
    wchar_t* buffer;
  };
  // x86-64 offsets: PEB.ProcessParameters, RTL_USER_PROCESS_PARAMETERS.CommandLine.
  constexpr std::size_t kParameters = 0x20, kCommandLine = 0x70;
  BasicInformation basic{};
  ULONG size = 0;
  if (query == nullptr || query(process, 0, &basic, sizeof basic, &size) != 0 || basic.peb == nullptr) return {};
  void* parameters = nullptr;
  Text text{};
  SIZE_T got = 0;
  if (!::ReadProcessMemory(process, static_cast<char*>(basic.peb) + kParameters, &parameters, sizeof parameters, &got) ||
      !::ReadProcessMemory(process, static_cast<char*>(parameters) + kCommandLine, &text, sizeof text, &got)) {
    return {};
  }
  std::wstring line(text.length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process, text.buffer, line.data(), text.length, &got)) return {};
  return line;
}

// The program name that `process` was started with: the first word of its command line.
std::wstring program_name(HANDLE process) {
  std::wstring line = command_line_of(process);
  if (!line.empty() && line.front() == L'"') return line.substr(1, line.find(L'"', 1) - 1);
  return line.substr(0, line.find_first_of(L" \t"));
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
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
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
