#include "platform/pipe.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/system_error.h"

namespace talo::platform {

PipeEnd PipeEnd::standard_input() { return PipeEnd(STDIN_FILENO); }
extern std::atomic<bool> standard_output_missing;  // runtime_posix.cc

PipeEnd PipeEnd::standard_output() { return PipeEnd(standard_output_missing.load() ? -1 : STDOUT_FILENO); }

Result<std::size_t> PipeEnd::read(std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::read(h_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Result<std::size_t> PipeEnd::write(std::span<const std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::write(h_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Result<bool> PipeEnd::write_whole_if_room(std::span<const std::uint8_t> buf) {
  if (buf.size() > PIPE_BUF) return false;
  // One write that the kernel refuses rather than wait (RWF_NOWAIT), where it takes that flag
  // on a pipe; at most PIPE_BUF bytes go in whole or not at all.
  static std::atomic<bool> no_wait_refused{false};
  if (!no_wait_refused.load(std::memory_order_relaxed)) {
    iovec v{const_cast<std::uint8_t*>(buf.data()), buf.size()};
    for (;;) {
      const ssize_t n = ::pwritev2(h_.get(), &v, 1, -1, RWF_NOWAIT);
      if (n >= 0) {
        if (static_cast<std::size_t>(n) != buf.size()) return Error("failed to write whole buffer");
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;
      if (errno != EOPNOTSUPP && errno != EINVAL) return last_system_error();
      no_wait_refused.store(true, std::memory_order_relaxed);
      break;
    }
  }
  // Otherwise the room is looked at first.
  const int size = ::fcntl(h_.get(), F_GETPIPE_SZ);
  int unread = 0;
  if (size < 0 || ::ioctl(h_.get(), FIONREAD, &unread) != 0) return false;
  // A write goes into the last page when it fits there, else into a free page of its own.
  const long page = ::sysconf(_SC_PAGESIZE);
  if (static_cast<long>(unread) + static_cast<long>(buf.size()) + page > size) return false;
  // At most PIPE_BUF bytes into a pipe with room for them: one write takes them all.
  auto n = write(buf);
  if (!n) return std::move(n).error();
  if (*n != buf.size()) return Error("failed to write whole buffer");
  return true;
}

Result<std::size_t> PipeEnd::write_gathered(std::span<const std::span<const std::uint8_t>> pieces) {
  iovec vec[8];
  int count = 0;
  for (const auto& piece : pieces) {
    if (count == 8) break;
    vec[count++] = iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()};
  }
  for (;;) {
    ssize_t n = ::writev(h_.get(), vec, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

bool PipeEnd::gathers() const { return true; }
bool PipeEnd::reads_whole_bodies() const { return false; }

Result<PipePair> create_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_system_error();
  return PipePair{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

}  // namespace talo::platform
