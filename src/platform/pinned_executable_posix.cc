#include "platform/pinned_executable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/system_error.h"

namespace talo::platform {

namespace {

// Asks for an executable in-memory file explicitly (Linux 6.3 on): where `vm.memfd_noexec`
// forbids executing such files, the creation itself is refused instead of the later launch.
// Older kernels do not know the flag and always allow execution.
#ifndef MFD_EXEC
constexpr unsigned kExecFlag = 0x0010U;
#else
constexpr unsigned kExecFlag = MFD_EXEC;
#endif

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
constexpr std::size_t kChunk = std::size_t{1} << 20;

Result<File> create_memory_file() {
  const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  int fd = ::memfd_create("talo-engine", flags | kExecFlag);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("talo-engine", flags);
  if (fd >= 0) return File(fd);
  const int code = errno;
  if (code == EACCES) {
    return Error("exécution d'une copie en mémoire refusée par le noyau (vm.memfd_noexec)", system_error(code));
  }
  return Error("copie en mémoire de l'exécutable impossible", system_error(code));
}

// Copies up to `most` bytes from `from` to `to`: inside the kernel where it can, else through
// one buffer.
Status copy_bytes(File& from, int to, std::uint64_t most) {
  std::uint64_t copied = 0;
  while (copied < most) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(most - copied, kChunk));
    const ssize_t n = ::sendfile(to, from.native(), nullptr, want);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return last_system_error();
    // A source that cannot be sent from (the kernel refuses it): the same copy by hand.
    std::vector<std::uint8_t> buffer(65536);
    while (copied < most) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(most - copied, buffer.size()));
      auto got = from.read(std::span(buffer).first(piece));
      if (!got) return std::move(got).error();
      if (*got == 0) return {};
      if (auto ok = write_all_to(to, std::span(buffer).first(*got)); !ok) return ok;
      copied += *got;
    }
  }
  return {};
}

}  // namespace

Result<PinnedExecutable> PinnedExecutable::pin(File file, std::uint64_t limit, const std::string&) {
  auto copy = create_memory_file();
  if (!copy) return std::move(copy).error();
  if (auto ok = copy_bytes(file, copy->native(), limit + 1); !ok) return std::move(ok).error();
  file.close();
  // From here on nobody, not even a holder of this descriptor, can change the copy.
  if (::fcntl(copy->native(), F_ADD_SEALS, kAllSeals) != 0) return last_system_error();
  return PinnedExecutable(std::move(*copy));
}

Result<std::size_t> PinnedExecutable::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  for (;;) {
    const ssize_t n = ::pread(file_.native(), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

}  // namespace talo::platform
