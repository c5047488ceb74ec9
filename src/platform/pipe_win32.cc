#include "platform/pipe.h"

#include <windows.h>

#include <algorithm>

#include "platform/system_error.h"

namespace talo::platform {

namespace {

// ReadFile takes a 32-bit count.
constexpr std::size_t kMaxRead = 1u << 30;

// A write of at most 32 KiB at a time. Wine carries a pipe's data through its server: the
// writer sends each WriteFile's bytes as one request down a pipe of 64 KiB, and a request that
// does not fit waits there for the server to drain it. A tool that lists the processes (taskkill
// /im, tasklist) stops each one to read its memory; a writer stopped in that wait sees its
// request cut short, takes it for a broken server and exits, in the middle of a frame. A request
// that fits whole never waits there.
constexpr std::size_t kMaxWrite = 32u << 10;

// A process started without a standard handle gets null (or, from some parents, the invalid
// value): both are kept as null, on which every read and write fails with the system's error.
NativeHandle standard_handle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

PipeEnd PipeEnd::standard_input() { return PipeEnd(standard_handle(STD_INPUT_HANDLE)); }
PipeEnd PipeEnd::standard_output() { return PipeEnd(standard_handle(STD_OUTPUT_HANDLE)); }

Result<std::size_t> PipeEnd::read(std::span<std::uint8_t> buf) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxRead));
  if (::ReadFile(h_.get(), buf.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD error = ::GetLastError();
  // The writing end has been closed: that is the end of the stream.
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return system_error(static_cast<int>(error));
}

Result<std::size_t> PipeEnd::write(std::span<const std::uint8_t> buf) {
  DWORD put = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxWrite));
  if (::WriteFile(h_.get(), buf.data(), want, &put, nullptr)) return static_cast<std::size_t>(put);
  return last_system_error();
}

// An anonymous pipe cannot tell its free room: every write may wait.
Result<bool> PipeEnd::write_whole_if_room(std::span<const std::uint8_t>) { return false; }

Result<std::size_t> PipeEnd::write_gathered(std::span<const std::span<const std::uint8_t>> pieces) {
  return Writer::write_gathered(pieces);
}

bool PipeEnd::gathers() const { return false; }
bool PipeEnd::reads_whole_bodies() const { return true; }

Result<PipePair> create_pipe() {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return last_system_error();
  return PipePair{PipeEnd(read_end), PipeEnd(write_end)};
}

}  // namespace talo::platform
