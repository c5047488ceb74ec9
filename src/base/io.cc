/*
 * Turns streams that may read or write only part of what is asked into whole transfers. The loops
 * advance by each returned count, stop on 0 and hand a stream's error to the caller. The
 * two-buffer write_all finishes through the single-buffer one.
 */
#include "base/io.h"

#include <algorithm>

namespace talo {

Result<std::size_t> read_up_to(Reader& in, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = in.read(buf.subspan(got));
    if (!n) return std::move(n).error();
    // The end of the stream is no error here: the short count tells the caller, and read_exact
    // turns it into one.
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status read_exact(Reader& in, std::span<std::uint8_t> buf) {
  auto got = read_up_to(in, buf);
  if (!got) return std::move(got).error();
  if (*got < buf.size()) return Error("failed to fill whole buffer");
  return {};
}

Result<std::vector<std::uint8_t>> read_to_end(Reader& in) {
  std::vector<std::uint8_t> out;
  std::size_t used = 0;
  for (;;) {
    // Keeps at least 4096 bytes free, so the span is never empty and a 0 can only mean the end;
    // sizes go 0, 4096, 8192, 16384.
    if (out.size() - used < 4096) out.resize(std::max<std::size_t>(2 * out.size(), used + 4096));
    auto n = in.read(std::span(out).subspan(used));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

Status write_all(Writer& out, std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = out.write(buf);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error("failed to write whole buffer");
    buf = buf.subspan(*n);
  }
  return {};
}

Result<std::size_t> Writer::write_gathered(std::span<const std::span<const std::uint8_t>> pieces) {
  for (const auto& piece : pieces) {
    if (!piece.empty()) return write(piece);
  }
  return std::size_t{0};
}

Status write_all(Writer& out, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  while (!first.empty()) {
    const std::span<const std::uint8_t> pieces[] = {first, second};
    auto n = out.write_gathered(pieces);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error("failed to write whole buffer");
    // With 8 bytes in first and 20 accepted, second loses its first 12; with 5 accepted, first
    // keeps 3.
    if (*n >= first.size()) {
      second = second.subspan(*n - first.size());
      first = {};
    } else {
      first = first.subspan(*n);
    }
  }
  return write_all(out, second);
}

}  // namespace talo
