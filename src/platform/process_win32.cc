#include "platform/process.h"

#include <windows.h>

#include <utility>

#include "platform/system_error.h"
#include "platform/utf16_win32.h"

namespace talo::platform {

std::string ExitStatus::text() const { return exit_code_text(code); }

Process::Process(Process&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), pid_(std::exchange(o.pid_, 0)), status_(std::move(o.status_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    pid_ = std::exchange(o.pid_, 0);
    status_ = std::move(o.status_);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (handle_ == nullptr) return;
  if (!status_) {
    terminate();
    wait();
  }
  ::CloseHandle(handle_);
  handle_ = nullptr;
}

bool Process::running() const { return handle_ != nullptr && !status_; }
long Process::id() const { return static_cast<long>(pid_); }

namespace {

constexpr DWORD kPipeBuffer = 1u << 17;  // room for a whole frame message

// A pipe whose two ends are not inheritable; the child's end is made inheritable on its own,
// and only the handle list of the one CreateProcessW call hands it on.
struct NewPipe {
  OwnedHandle read;
  OwnedHandle write;
};

Result<NewPipe> new_pipe() {
  NewPipe p;
  if (!::CreatePipe(p.read.out(), p.write.out(), nullptr, kPipeBuffer)) return last_system_error();
  return p;
}

Status make_inheritable(HANDLE h) {
  if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_system_error();
  return {};
}

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: quoted when
// it is empty or holds a blank or a quote; backslashes doubled only before a quote.
void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The program name is read up to the next quote, without escapes; a path holds no quote.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) {
    line += L' ';
    append_argument(line, to_utf16(a));
  }
  return line;
}

// The attribute list that limits what the child inherits to `handles`.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  Status init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_system_error();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return last_system_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// The executable handle is a pinned file, shared for reading only: from its verification until
// the process exists nobody can write, rename or delete what is started here by its path.
Result<SpawnedProcess> Process::spawn(NativeHandle, const std::string& path, const std::vector<std::string>& args,
                                      const PipeEnd* error_output) {
  auto in = new_pipe();
  if (!in) return std::move(in).error();
  auto out = new_pipe();
  if (!out) return std::move(out).error();
  if (auto ok = make_inheritable(in->read.get()); !ok) return std::move(ok).error();
  if (auto ok = make_inheritable(out->write.get()); !ok) return std::move(ok).error();

  HANDLE handles[3] = {in->read.get(), out->write.get(), nullptr};
  std::size_t handle_count = 2;
  // Standard error (the host's own if it has one) through an inheritable duplicate of its own.
  OwnedHandle error_copy;
  const HANDLE error = error_output ? error_output->native() : ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), error, ::GetCurrentProcess(), error_copy.out(), 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
    handles[handle_count++] = error_copy.get();
  }
  HandleList list;
  if (auto ok = list.init(handles, handle_count); !ok) return std::move(ok).error();

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in->read.get();
  info.StartupInfo.hStdOutput = out->write.get();
  info.StartupInfo.hStdError = error_copy.get();
  info.lpAttributeList = list.get();

  const std::wstring program = to_utf16(path);
  std::wstring line = command_line(program, args);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo,
                        &created)) {
    return last_system_error();
  }
  ::CloseHandle(created.hThread);

  Process process;
  process.handle_ = created.hProcess;
  process.pid_ = created.dwProcessId;
  return SpawnedProcess{std::move(process), PipeEnd(in->write.release()),
                        PipeEnd(out->read.release())};
}

Result<std::optional<ExitStatus>> Process::poll_exit() {
  if (status_) return status_;
  switch (::WaitForSingleObject(handle_, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>();
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!::GetExitCodeProcess(handle_, &code)) return last_system_error();
      status_ = ExitStatus{false, static_cast<std::uint32_t>(code)};
      return status_;
    }
    default:
      return last_system_error();
  }
}

void Process::terminate() {
  if (handle_ != nullptr && !status_) ::TerminateProcess(handle_, 1);
}

void Process::wait() {
  if (handle_ == nullptr || status_) return;
  if (::WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  if (::GetExitCodeProcess(handle_, &code)) status_ = ExitStatus{false, static_cast<std::uint32_t>(code)};
}

}  // namespace talo::platform
