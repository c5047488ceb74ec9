#include "platform/process.h"

#include <windows.h>

#include <utility>

#include "platform/system_error.h"
#include "platform/utf16_win32.h"

namespace talo::platform {

std::string ExitStatus::text() const { return exit_code_text(code); }

Process::Process(Process&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)),
      pid_(std::exchange(o.pid_, 0)),
      image_(std::exchange(o.image_, nullptr)),
      status_(std::move(o.status_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    pid_ = std::exchange(o.pid_, 0);
    image_ = std::exchange(o.image_, nullptr);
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
  // Once the process has ended: a pinned copy is removed with its last handle.
  if (image_ != nullptr) ::CloseHandle(std::exchange(image_, nullptr));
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

// The name of the file open at `h` as the process is created from it: in the ordinary form
// where it fits in MAX_PATH characters, as the system's launch is sure to take it, else in the
// extended form ("\\?\C:\…", "\\?\UNC\server\…").
Result<std::wstring> name_of(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return last_system_error();
    const bool whole = n < name.size();
    name.resize(n);
    if (whole) break;
  }
  const std::wstring_view extended = LR"(\\?\)", unc = LR"(\\?\UNC\)";
  if (name.starts_with(unc) && name.size() - unc.size() + 2 < MAX_PATH) return LR"(\\)" + name.substr(unc.size());
  if (name.starts_with(extended) && name.size() - extended.size() < MAX_PATH) return name.substr(extended.size());
  return name;
}

// The job of every engine: closing its one handle, which only the host holds (and the system
// closes when the host ends, however it ends), ends every process in it; a process in it that
// does not handle an exception ends at once, without the system's error reporting. What an
// engine starts is in the job too.
Result<HANDLE> engines_job() {
  static const Result<HANDLE> job = []() -> Result<HANDLE> {
    HANDLE h = ::CreateJobObjectW(nullptr, nullptr);
    if (h == nullptr) return last_system_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const Error failed = last_system_error();
      ::CloseHandle(h);
      return failed;
    }
    return h;
  }();
  return job;
}

}  // namespace

// The process is created from the name that the executable's file has now; the handle keeps
// that file from being renamed or deleted (a pinned copy shares reading only), so the name
// cannot lead elsewhere until the process exists. It is created suspended, put in the engines'
// job, and only then let run, so that nothing it starts can escape the job.
Result<SpawnedProcess> Process::spawn(NativeHandle executable, const std::string& path,
                                      const std::vector<std::string>& args, const PipeEnd* error_output) {
  auto job = engines_job();
  if (!job) return std::move(job).error();
  auto program = name_of(executable);
  if (!program) return std::move(program).error();
  OwnedHandle image;
  if (!::DuplicateHandle(::GetCurrentProcess(), executable, ::GetCurrentProcess(), image.out(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_system_error();
  }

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

  std::wstring line = command_line(to_utf16(path), args);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &info.StartupInfo, &created)) {
    return last_system_error();
  }
  Process process;
  process.handle_ = created.hProcess;
  process.pid_ = created.dwProcessId;
  process.image_ = image.release();
  OwnedHandle thread(created.hThread);
  // On failure the process, which has not run a line, is ended as it is dropped.
  if (!::AssignProcessToJobObject(*job, created.hProcess)) return last_system_error();
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return last_system_error();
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
