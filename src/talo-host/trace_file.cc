/*
 * Turns a session's log into a JSON file that appears at its path only once written whole. open()
 * settles whether the path is usable before any session runs; write() then closes the log and
 * moves the file into place. The first outcome is kept, so competing endings, such as a signal
 * during a normal finish, agree on one result.
 */
#include "talo-host/trace_file.h"

#include <utility>

#include "base/coding.h"
#include "base/format.h"

namespace talo {

TraceFile::TraceFile(std::string path, platform::ReplacingFile file)
    : path_(std::move(path)),
      log_(std::make_shared<TraceLog>(TraceLog::Clock::now())),
      file_(std::move(file)) {
  log_->name_process("talo-trace");
}

Result<std::shared_ptr<TraceFile>> TraceFile::open(const std::string& path) {
  if (path.empty()) return Error("chemin de la trace vide");
  // Where examining fails (nothing there, a folder missing), the creation below says why.
  if (auto there = platform::examine_path(path)) {
    if (there->kind == platform::FileKind::Directory) {
      return Error(format_text("trace refusée : {} (un dossier)", path));
    }
    if (there->kind == platform::FileKind::Other) {
      return Error(format_text("trace refusée : {} (ni un fichier ordinaire ni absent)", path));
    }
  }
  auto file = platform::ReplacingFile::create(path);
  if (!file) return Error(format_text("création de la trace : {}", path), std::move(file).error());
  // The constructor is private, out of std::make_shared's reach, hence the plain new.
  return std::shared_ptr<TraceFile>(new TraceFile(path, std::move(*file)));
}

Status TraceFile::write(std::string how) {
  std::lock_guard lock(mu_);
  if (written_) return *written_;
  // One clock reading serves both "fin" and the closing of open states, so they end at the same
  // instant.
  const auto now = TraceLog::Clock::now();
  log_->instant_on(log_->track("session"), "fin", "session", now, std::move(how));
  const std::string json = log_->to_json(now);
  Status put = file_.write(text_bytes(json));
  if (put) put = file_.put_in_place();
  if (!put) {
    file_ = platform::ReplacingFile();  // removes what was written of it
    put = Error("écriture de la trace", std::move(put).error());
  }
  // Failures are kept too: a later call gets the same error and never touches the emptied file_.
  written_ = put;
  return put;
}

}  // namespace talo
