#include "platform/pinned_executable.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "platform/system_error.h"
#include "platform/system_path_win32.h"
#include "platform/utf16_win32.h"

namespace talo::platform {

namespace {

constexpr std::size_t kChunk = 65536;

// The token user's SID as text ("S-1-5-21-…").
Result<std::wstring> own_user_sid() {
  OwnedHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out())) return last_system_error();
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return last_system_error();
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return last_system_error();
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The process number in a copies' folder's name, "talo-PID" or "talo-PID-N", or 0 for another name.
DWORD host_of_folder(std::wstring_view name) {
  constexpr std::wstring_view kPrefix = L"talo-";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  const auto digits = [](std::wstring_view part) {
    return !part.empty() && part.size() <= 10 &&
           std::all_of(part.begin(), part.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  const std::wstring_view pid = name.substr(0, name.find(L'-'));
  if (!digits(pid)) return 0;
  if (pid.size() < name.size() && !digits(name.substr(pid.size() + 1))) return 0;
  const unsigned long long n = std::stoull(std::wstring(pid));
  return n <= 0xFFFFFFFFull ? static_cast<DWORD>(n) : 0;
}

// Whether process `pid` may still run: only a number that names no process, or one that has
// ended, says no.
bool may_run(DWORD pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

bool owned_by(const std::wstring& path, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool same = owner != nullptr && ::EqualSid(owner, user);
  ::LocalFree(descriptor);
  return same;
}

// Removes what hosts of this user that were ended without their exit (TerminateProcess,
// "taskkill /F") left in `temp` (with its final separator): their copies' folders, by name,
// owner and a host that no longer runs. Best effort: what cannot be removed stays.
void sweep_left_folders(const std::wstring& temp, PSID user) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((temp + L"talo-*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const DWORD host = host_of_folder(found.cFileName);
    if (!folder || host == 0 || host == ::GetCurrentProcessId() || may_run(host)) continue;
    const std::wstring path = temp + found.cFileName;
    if (!owned_by(path, user)) continue;
    WIN32_FIND_DATAW copy{};
    HANDLE copies = ::FindFirstFileW((path + L"\\*").c_str(), &copy);
    if (copies != INVALID_HANDLE_VALUE) {
      do {
        if ((copy.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          ::DeleteFileW((path + L"\\" + copy.cFileName).c_str());
        }
      } while (::FindNextFileW(copies, &copy));
      ::FindClose(copies);
    }
    ::RemoveDirectoryW(path.c_str());
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

// The host's folder for its copies, made on the first pin (and tried again at each pin until it
// is made): a new folder in the user's temporary folder whose access list, cut off from what it
// would inherit, lets the host's user alone (and the system) in, and that files and folders made
// in it inherit. It is held for the rest of the process without delete sharing, so that nobody
// can rename it or put another in its place, and marked to be removed when that handle is
// closed, by the system at the latest, when the process ends however it ends (it is then empty,
// its copies being removed with their handles).
class CopyFolder {
 public:
  static Result<const CopyFolder*> get() {
    static CopyFolder folder;
    static std::mutex making;
    std::lock_guard lock(making);
    // A folder that could not be made is tried again at the next launch (the temporary folder
    // may have come back, or room on its disk): a failure is never kept. Once made, the folder
    // and its path do not change.
    if (!folder.held_.is_open()) {
      if (auto made = folder.make(); !made) return std::move(made).error();
    }
    return &folder;
  }

  // A name for the next copy of an executable called `leaf` in this folder.
  std::wstring next_copy(std::wstring_view leaf) const {
    const unsigned n = ++copies_;
    return path_ + L"\\" + std::to_wstring(n) + L"-" + std::wstring(leaf);
  }

 private:
  Status make() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    for (;;) {
      const DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
      if (n == 0) return last_system_error();
      const bool whole = n < temp.size();
      temp.resize(n);
      if (whole) break;
    }
    auto sid = own_user_sid();
    if (!sid) return std::move(sid).error();
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)";
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &security.lpSecurityDescriptor, nullptr)) {
      return last_system_error();
    }
    const std::wstring folders = system_path(to_utf8(temp));
    PSID user = nullptr;
    if (::ConvertStringSidToSidW(sid->c_str(), &user)) {
      sweep_left_folders(folders.ends_with(L'\\') ? folders : folders + L'\\', user);
      ::LocalFree(user);
    }
    // A fresh folder: one of the same name left by an earlier process is not taken over.
    const std::wstring base = folders + L"talo-" + std::to_wstring(::GetCurrentProcessId());
    BOOL created = FALSE;
    for (unsigned attempt = 0; attempt < 100 && !created; ++attempt) {
      path_ = attempt == 0 ? base : base + L"-" + std::to_wstring(attempt);
      created = ::CreateDirectoryW(path_.c_str(), &security);
      if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    const DWORD error = ::GetLastError();
    ::LocalFree(security.lpSecurityDescriptor);
    if (!created) return system_error(static_cast<int>(error));
    HANDLE h = ::CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const Error failed = last_system_error();
      ::RemoveDirectoryW(path_.c_str());
      return failed;
    }
    held_ = OwnedHandle(h);
    return {};
  }

  std::wstring path_;
  OwnedHandle held_;
  mutable std::atomic<unsigned> copies_{0};
};

Result<FileIdentity> identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION ids{};
  if (!::GetFileInformationByHandle(h, &ids)) return last_system_error();
  return FileIdentity{ids.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(ids.nFileIndexHigh) << 32) | ids.nFileIndexLow};
}

// The last component of `path`, in either separator.
std::wstring leaf_of(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return to_utf16(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Copies up to `most` bytes from `from` to `to` through one buffer.
Status copy_bytes(HANDLE from, HANDLE to, std::uint64_t most) {
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t copied = 0;
  while (copied < most) {
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(most - copied, buffer.size()));
    DWORD got = 0;
    if (!::ReadFile(from, buffer.data(), want, &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return {};
      return last_system_error();
    }
    if (got == 0) return {};
    for (DWORD put_all = 0; put_all < got;) {
      DWORD put = 0;
      if (!::WriteFile(to, buffer.data() + put_all, got - put_all, &put, nullptr)) return last_system_error();
      put_all += put;
    }
    copied += got;
  }
  return {};
}

}  // namespace

Result<PinnedExecutable> PinnedExecutable::pin(File file, std::uint64_t limit, const std::string& path) {
  // The file is read through a handle that shares reading only: it is refused while someone
  // holds it open for writing or deleting, and nobody can change it while it is copied.
  OwnedHandle source(::ReOpenFile(file.native(), GENERIC_READ, FILE_SHARE_READ, 0));
  if (source.get() == INVALID_HANDLE_VALUE) {
    source.release();
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return Error(format_text("fichier ouvert par un autre programme : {}", path),
                   system_error(static_cast<int>(error)));
    }
    return system_error(static_cast<int>(error));
  }
  file.close();

  auto folder = CopyFolder::get();
  if (!folder) return Error(format_text("copie de l'exécutable impossible : {}", path), std::move(folder).error());
  const std::wstring copy_path = (*folder)->next_copy(leaf_of(path));
  // Written through a handle that shares nothing, in a folder that nobody else may write to.
  HANDLE w = ::CreateFileW(copy_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (w == INVALID_HANDLE_VALUE) {
    return Error(format_text("copie de l'exécutable impossible : {}", path), last_system_error());
  }
  File writer(w);
  Status copied = copy_bytes(source.get(), w, limit + 1);
  auto written = copied ? identity_of(w) : Result<FileIdentity>(copied.error());
  writer.close();
  if (!written) {
    ::DeleteFileW(copy_path.c_str());
    return Error(format_text("copie de l'exécutable impossible : {}", path), std::move(written).error());
  }
  // The copy is opened again for reading and launching, sharing reading only, so that it can be
  // neither written, renamed nor deleted from here on; it is removed when its last handle closes
  // (the process started from it holds one, see Process::spawn). Writing and launching cannot
  // share one handle: the system opens an image for execution sharing reading and deleting,
  // never writing.
  HANDLE r = ::CreateFileW(copy_path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (r == INVALID_HANDLE_VALUE) {
    const Error failed = last_system_error();
    ::DeleteFileW(copy_path.c_str());
    return Error(format_text("copie de l'exécutable impossible : {}", path), failed);
  }
  File copy(r);
  auto reopened = identity_of(r);
  if (!reopened) return std::move(reopened).error();
  // Nobody else can write in the folder; the check costs nothing and makes that certain.
  if (*reopened != *written) return Error(format_text("copie de l'exécutable remplacée : {}", path));
  return PinnedExecutable(std::move(copy));
}

Result<std::size_t> PinnedExecutable::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), std::size_t{1} << 30));
  if (::ReadFile(file_.native(), buf.data(), want, &got, &at)) return static_cast<std::size_t>(got);
  const DWORD error = ::GetLastError();
  if (error == ERROR_HANDLE_EOF) return std::size_t{0};
  return system_error(static_cast<int>(error));
}

}  // namespace talo::platform
