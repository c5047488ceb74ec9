#include "platform/runtime.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cstdio>
#include <cstdlib>

#include <windows.h>
#include <shellapi.h>

#include "platform/utf16_win32.h"

// In kernel32 since Windows 10 1607, not declared by mingw-w64 10's headers.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
// In kernel32 since Windows Vista; mingw-w64 10's werapi.h does not compile on its own.
extern "C" __declspec(dllimport) HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI

namespace talo::platform {

// Handles are not small numbers that the next open reuses: nothing to reserve. A graphical
// program that is started without standard handles, as the shell starts one that is
// double-clicked, has nowhere to write to: each missing handle becomes the null device, so that
// what it would print is dropped as it would be on a console that nobody reads, and its exit
// status is its outcome's. The engines' standard error is the host's, and so the null device too.
void reserve_standard_streams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE given = ::GetStdHandle(which);
    if (given != nullptr && given != INVALID_HANDLE_VALUE) continue;
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null_device);
  }
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// Writes to a closed pipe fail with an error value on Windows; there is no signal.
void ignore_sigpipe() {}

// Windows sends no such signals: a console's Ctrl+C and the end of a session reach the process
// otherwise, and the engines' job ties them to the host. A crash ends the process without a
// dialog, and so does a missing drive or a damaged executable: the engines inherit the mode.
void end_engines_with_host() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

Status run_before_ending_signal(std::function<void(int signal)>) { return {}; }
Status take_session_signals(std::function<void()>, std::function<void(int signal)>) { return {}; }
void hold_while_ending_by_signal() {}

void fail_fast() {
  // The system's error reporting shows no dialog and waits for nobody before the process ends.
  ::WerSetFlags(kWerNoUi);
  // The fail-fast interrupt with FAST_FAIL_FATAL_APP_EXIT (7) in ecx: the system ends the
  // process at once with STATUS_STACK_BUFFER_OVERRUN (0xc0000409), running no handler.
  __asm__ volatile("int $0x29" : : "c"(7));
  __builtin_unreachable();
}

void end_process(int status) {
  std::fflush(nullptr);
  // Not ExitProcess: the libraries' detach routines it runs could wait for a lock that a thread
  // it has just ended was holding.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

void set_current_thread_name(const char* name) {
  const std::wstring wide = to_utf16(name);
  ::SetThreadDescription(::GetCurrentThread(), wide.c_str());
}

namespace {

// avrt.dll, loaded once at run time: the registration is a wish, never a condition to start.
HMODULE avrt() {
  static const HMODULE module = ::LoadLibraryExW(L"avrt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// avrt.dll's entry `name` as a `Function`, or null.
template <typename Function>
Function avrt_entry(const char* name) {
  FARPROC found = avrt() ? ::GetProcAddress(avrt(), name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The calling thread's registration, while it has one.
thread_local HANDLE registration = nullptr;

}  // namespace

void join_frame_chain() {
  using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
  static const auto set_characteristics = avrt_entry<SetCharacteristics>("AvSetMmThreadCharacteristicsW");
  if (set_characteristics == nullptr || registration != nullptr) return;
  // "Games" is the task that frame-critical threads register as; the registration ends with
  // the thread, or with leave_frame_chain.
  DWORD task = 0;
  registration = set_characteristics(L"Games", &task);
}

void leave_frame_chain() {
  using RevertCharacteristics = BOOL(WINAPI*)(HANDLE);
  static const auto revert_characteristics = avrt_entry<RevertCharacteristics>("AvRevertMmThreadCharacteristics");
  if (revert_characteristics == nullptr || registration == nullptr) return;
  (void)revert_characteristics(registration);
  registration = nullptr;
}

// The C runtime's argv is in the ANSI code page: the wide command line is the one that holds
// every character as typed.
std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace talo::platform
