#include "platform/testing/own_copy.h"

#include <windows.h>

#include "platform/utf16_win32.h"

namespace talo::platform::testing {

bool start_own_copy(const std::string& program_name, const std::string& argument) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0 || n == MAX_PATH * 4) return false;
  std::wstring command = L"\"" + to_utf16(program_name) + L"\" " + to_utf16(argument);
  // No handle is inherited: the standard input and output are none, standard error too.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace talo::platform::testing
