// The child of the Windows process tests. Its first argument says what to do:
//   echo        copy standard input to standard output until the end of the input
//   args A…     write each following argument, each followed by "|"
//   exit N      end with exit code N
//   fail        fail fast
//   signal H    signal the event of handle value H (decimal), if this process holds it
//   crash       dereference a null pointer
//   sleep       sleep for a minute
//   starter     start a copy of itself with "sleep" as a plain child, write its id and a line
//               feed, then sleep for a minute
//   host        start a copy of itself with "starter" as an engine is started, write that
//               engine's id and its child's ("E C\n"), then sleep for a minute
//   bare P A…   start program P with arguments A… and no standard handles at all, as the shell
//               starts a graphical program, wait for it and write its exit code
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/utf16_win32.h"

namespace {

using talo::platform::PipeEnd;

void put(PipeEnd& out, const std::string& text) {
  (void)talo::write_all(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

constexpr DWORD kMinute = 60000;

std::wstring own_name() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::wstring(self, n);
}

// A plain child, as an engine could start one: in whatever job its parent is in.
DWORD start_sleeper() {
  const std::wstring self = own_name();
  std::wstring command = L"\"" + self + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
    return 0;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = talo::platform::program_arguments(argc, argv);
  if (args.empty()) return 2;
  PipeEnd in = PipeEnd::standard_input();
  PipeEnd out = PipeEnd::standard_output();
  const std::string& mode = args[0];
  if (mode == "echo") {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = in.read(buf);
      if (!n || *n == 0) return n ? 0 : 1;
      if (!talo::write_all(out, std::span(buf, *n))) return 1;
    }
  }
  if (mode == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) put(out, args[i] + "|");
    return 0;
  }
  if (mode == "exit" && args.size() == 2) return std::atoi(args[1].c_str());
  if (mode == "fail") talo::platform::fail_fast();
  if (mode == "signal" && args.size() == 2) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(args[1].c_str(), nullptr, 10));
    put(out, ::SetEvent(reinterpret_cast<HANDLE>(value)) ? "signalled" : "not held");
    return 0;
  }
  if (mode == "crash") {
    volatile int* nowhere = nullptr;
    return *nowhere;
  }
  if (mode == "sleep") {
    ::Sleep(kMinute);
    return 0;
  }
  if (mode == "starter") {
    put(out, std::to_string(start_sleeper()) + "\n");
    ::Sleep(kMinute);
    return 0;
  }
  if (mode == "bare" && args.size() >= 2) {
    const std::wstring program = talo::platform::to_utf16(args[1]);
    std::wstring command = L"\"" + program + L"\"";
    for (std::size_t i = 2; i < args.size(); ++i) command += L" \"" + talo::platform::to_utf16(args[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and every one of them null
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                          &startup, &started)) {
      return 3;
    }
    ::CloseHandle(started.hThread);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    put(out, "exit code: " + std::to_string(code) + "\n");
    return 0;
  }
  if (mode == "host") {
    const std::string self_name = talo::platform::to_utf8(own_name());
    auto self = talo::platform::File::open_for_reading(self_name, talo::platform::LinkPolicy::Follow);
    if (!self) return 3;
    auto engine = talo::platform::Process::spawn(self->native(), self_name, {"starter"});
    if (!engine) return 4;
    std::string line;
    std::uint8_t one = 0;
    while (line.find('\n') == std::string::npos) {
      auto n = engine->output.read(std::span(&one, 1));
      if (!n || *n == 0) return 5;
      line += static_cast<char>(one);
    }
    put(out, std::to_string(engine->process.id()) + " " + line);
    ::Sleep(kMinute);
    return 0;
  }
  return 2;
}
