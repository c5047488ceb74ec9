// The trace file of talo-trace: its path checked and its new file made before the session, the
// trace written once, whatever ends the session (its end, its failure, a signal).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/trace_log.h"
#include "platform/file.h"

namespace talo {

class TraceFile {
 public:
  // Refuses an empty path and a path where something other than a regular file is (a
  // directory, a device, a FIFO); a link there is replaced, not followed. Creates the new file
  // beside the path, which fails where the folder is missing or cannot be written. The trace's
  // clock starts here.
  static Result<std::shared_ptr<TraceFile>> open(const std::string& path);

  // What the session notes.
  const std::shared_ptr<TraceLog>& log() const { return log_; }

  // Notes how the session ended, an instant "fin" on the track "session" with `how` as its
  // arguments, then writes the trace as it stands, its states still open ended now, and puts
  // the file in place of the path. Only the first call writes; the others wait for it and
  // return what it did.
  Status write(std::string how);

 private:
  TraceFile(std::string path, platform::ReplacingFile file);

  const std::string path_;
  const std::shared_ptr<TraceLog> log_;
  std::mutex mu_;
  platform::ReplacingFile file_;              // under mu_
  std::optional<Status> written_;             // under mu_
};

}  // namespace talo
