#include "platform/pinned_executable.h"

#include <windows.h>

#include <algorithm>

#include "platform/system_error.h"

namespace talo::platform {

Result<PinnedExecutable> PinnedExecutable::pin(File file, std::uint64_t) {
  // A handle of its own on the same file (not the same name), with its own position at the
  // start. Sharing reading only, it fails with a sharing violation if someone holds the file
  // open for writing or deleting, and keeps anybody from doing so, or from renaming it, until
  // it is closed.
  HANDLE h = ::ReOpenFile(file.native(), GENERIC_READ, FILE_SHARE_READ, 0);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  return PinnedExecutable(File(h));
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
