#include "talo-session/package/package_files.h"

#include <algorithm>

#include "base/format.h"
#include "platform/crypto.h"
#include "talo-session/package/package_target.h"

namespace talo {

namespace {

constexpr std::size_t kStreamBufferBytes = 65536;

void append_component(std::string& path, std::string_view component) {
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  path += component;
}

std::string hex_digits(const platform::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace

Result<FileDigest> digest_stream(Reader& in) {
  platform::Sha256 sha;
  Bytes buffer(kStreamBufferBytes);
  std::uint64_t total = 0;
  for (;;) {
    auto n = in.read(buffer);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    total += *n;
    if (total > kMaxExecutableBytes) return Error("binaire trop long");
    sha.update(std::span(buffer).first(*n));
  }
  auto digest = sha.finish();
  if (!digest) return std::move(digest).error();
  return FileDigest{total, hex_digits(*digest)};
}

std::string package_file_path(std::string_view dir, std::string_view build, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + build.size() + name.size() + 2);
  path += dir;
  append_component(path, build);
  append_component(path, name);
  return path;
}

Result<platform::File> open_regular_file(const std::string& path, std::uint64_t limit) {
  auto entry = platform::examine_path(path);
  if (!entry) return Error(format_text("fichier absent : {}", path), std::move(entry).error());
  if (entry->kind != platform::FileKind::Regular) return Error(format_text("fichier non ordinaire : {}", path));
  auto file = platform::File::open_for_reading(path);
  if (!file) return file;
  auto info = file->info();
  if (!info) return std::move(info).error();
  // The entry may have been replaced between the look at the name and the opening (by a FIFO,
  // say, which is opened without waiting for a writer): what was opened must be the regular file
  // that was examined.
  if (info->kind != platform::FileKind::Regular || info->identity != entry->identity) {
    return Error(format_text("fichier non ordinaire : {}", path));
  }
  if (info->size < 1 || info->size > limit) {
    return Error(format_text("taille refusée ({} octets) : {}", info->size, path));
  }
  return file;
}

Result<Bytes> read_small_file(const std::string& path, std::uint64_t limit) {
  auto file = open_regular_file(path, limit);
  if (!file) return std::move(file).error();
  // Never more than limit + 1 bytes: one byte past the limit shows that the file grew.
  const std::uint64_t most = limit + 1;
  Bytes content(static_cast<std::size_t>(std::min<std::uint64_t>(most, kStreamBufferBytes)));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got == most) break;
      content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, 2 * content.size())));
    }
    auto n = file->read(std::span(content).subspan(got));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    got += *n;
  }
  if (got > limit) return Error("fichier trop long");
  content.resize(got);
  return content;
}

Result<DigestedExecutable> pin_and_digest(const std::string& path) {
  auto file = open_regular_file(path, kMaxExecutableBytes);
  if (!file) return std::move(file).error();
  // The copy runs whatever the file's own permission and mount say: what starting the file
  // from its name would refuse is refused here, before anything is copied.
  if (auto allowed = platform::may_execute(*file); !allowed) {
    return Error(format_text("exécution refusée : {}", path), std::move(allowed).error());
  }
  auto pinned = platform::PinnedExecutable::pin(std::move(*file), kMaxExecutableBytes, path);
  if (!pinned) return std::move(pinned).error();
  auto digest = digest_stream(*pinned);
  if (!digest) return std::move(digest).error();
  return DigestedExecutable{std::move(*pinned), std::move(*digest)};
}

Result<FileDigest> digest_file(const std::string& path) {
  auto file = open_regular_file(path, kMaxExecutableBytes);
  if (!file) return std::move(file).error();
  return digest_stream(*file);
}

}  // namespace talo
