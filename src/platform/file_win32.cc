#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/system_error.h"
#include "platform/system_path_win32.h"

namespace talo::platform {

namespace {

// Symbolic links, junctions and the other reparse points that stand for another name.
constexpr DWORD kNameSurrogateBit = 0x20000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kMaxTransfer = 1u << 30;
// ERROR_STOPPED_ON_SYMLINK, which mingw-w64 10's headers lack: a link where none is followed.
constexpr int kStoppedOnLink = 681;

bool is_name_surrogate(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag.ReparseTag & kNameSurrogateBit) != 0;
}

Result<FileInfo> info_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return last_system_error();
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return last_system_error();
  BY_HANDLE_FILE_INFORMATION ids{};
  if (!::GetFileInformationByHandle(h, &ids)) return last_system_error();

  FileInfo info;
  if (is_name_surrogate(tag)) {
    info.kind = FileKind::Link;
  } else if (standard.Directory || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileKind::Directory;
  } else if (::GetFileType(h) == FILE_TYPE_DISK) {
    info.kind = FileKind::Regular;
  }
  info.identity = {ids.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(ids.nFileIndexHigh) << 32) | ids.nFileIndexLow};
  info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  return info;
}

// Opens the entry itself: a link, not its target; a directory as well as a file.
HANDLE open_entry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

// Turns the opened entry away if it is a link, as O_NOFOLLOW does on POSIX.
Status refuse_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return last_system_error();
  if (is_name_surrogate(tag)) return system_error(kStoppedOnLink);
  return {};
}

}  // namespace

Result<FileInfo> examine_path(const std::string& path) {
  HANDLE h = open_entry(system_path(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  File entry(h);
  return info_of(h);
}

Result<File> File::open_for_reading(const std::string& path, LinkPolicy links, OpenWait) {
  const std::wstring wide = system_path(path);
  HANDLE h = links == LinkPolicy::Refuse
                 ? open_entry(wide, GENERIC_READ, kShareAll, OPEN_EXISTING, 0)
                 : ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  File file(h);
  if (links == LinkPolicy::Refuse) {
    if (auto refused = refuse_link(h); !refused) return std::move(refused).error();
  }
  return file;
}

Result<FileInfo> File::info() const { return info_of(h_.get()); }

Result<std::size_t> File::read(std::span<std::uint8_t> buf) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxTransfer));
  if (::ReadFile(h_.get(), buf.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD error = ::GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return system_error(static_cast<int>(error));
}

Status may_execute(const File&) { return {}; }

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, LinkPolicy links) {
  const std::wstring wide = system_path(path);
  // Opened, or created, and then emptied rather than created anew: an existing file keeps its
  // attributes, and a hidden or system file is written like any other (creating one anew over
  // it is refused unless the new attributes name those bits again). A read-only file is refused.
  HANDLE h;
  if (links == LinkPolicy::Refuse) {
    // Opened as an entry, so that a link there is seen and left alone instead of replaced or
    // followed; emptied only once it is known to be a file.
    h = open_entry(wide, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_ALWAYS, 0);
  } else {
    h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  File file(h);
  if (links == LinkPolicy::Refuse) {
    if (auto refused = refuse_link(h); !refused) return refused;
  }
  FILE_END_OF_FILE_INFO empty{};
  if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &empty, sizeof empty)) return last_system_error();
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return last_system_error();
    if (put == 0) return Error("failed to write whole buffer");
    bytes = bytes.subspan(put);
  }
  if (!::CloseHandle(file.release())) return last_system_error();
  return {};
}

}  // namespace talo::platform

namespace talo::platform {

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  ReplacingFile file;
  file.path_ = path;
  // A name of this process's own; a file left there by another run is never opened, the next
  // number is tried.
  for (int attempt = 0;; ++attempt) {
    const std::string temp =
        path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
    HANDLE h = ::CreateFileW(system_path(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.h_ = OwnedHandle(h);
      file.temp_path_ = temp;
      return file;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99) {
      return system_error(static_cast<int>(error));
    }
  }
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!::WriteFile(h_.get(), bytes.data(), want, &put, nullptr)) return last_system_error();
    if (put == 0) return Error("failed to write whole buffer");
    bytes = bytes.subspan(put);
  }
  return {};
}

Status ReplacingFile::put_in_place() {
  if (!::CloseHandle(h_.release())) {
    Error failed = last_system_error();
    remove();
    return failed;
  }
  // A link at the name is replaced as a file is: the move never follows the destination.
  if (!::MoveFileExW(system_path(temp_path_).c_str(), system_path(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Error failed = last_system_error();
    remove();
    return failed;
  }
  temp_path_.clear();
  return {};
}

void ReplacingFile::remove() {
  h_.close();
  if (temp_path_.empty()) return;
  ::DeleteFileW(system_path(temp_path_).c_str());
  temp_path_.clear();
}

}  // namespace talo::platform
