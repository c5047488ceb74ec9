// Tells when a file is written anew: closed after being written, or moved into place (as
// sealing writes its key file, last). Linux: inotify on the file's folder. Windows: not
// available, and said so.
#pragma once

#include <string>

#include "base/result.h"

namespace talo::platform {

class FileWatch {
 public:
  FileWatch() = default;
  FileWatch(FileWatch&& o) noexcept;
  FileWatch& operator=(FileWatch&& o) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // "suivi de {path}" with the system's error where the folder cannot be watched.
  static Result<FileWatch> start(const std::string& path);
  // Waits until the file is written anew (true), or stop() is called (false).
  Result<bool> wait();
  // Makes a waiting wait(), and every later one, return false: from any thread.
  void stop();

 private:
  int watch_ = -1;
  int wake_ = -1;
  std::string name_;
};

}  // namespace talo::platform
