#include "base/io.h"

namespace talo {

Result<std::size_t> read_up_to(Reader& in, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = in.read(buf.subspan(got));
    if (!n) return std::move(n).error();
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

Status write_all(Writer& out, std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = out.write(buf);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error("failed to write whole buffer");
    buf = buf.subspan(*n);
  }
  return {};
}

}  // namespace talo
