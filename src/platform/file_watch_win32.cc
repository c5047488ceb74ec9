#include "platform/file_watch.h"

namespace talo::platform {

FileWatch::FileWatch(FileWatch&&) noexcept {}
FileWatch& FileWatch::operator=(FileWatch&&) noexcept { return *this; }
FileWatch::~FileWatch() = default;
Result<FileWatch> FileWatch::start(const std::string&) {
  return Error("le suivi du paquet n'est pas disponible sous Windows");
}
Result<bool> FileWatch::wait() { return false; }
void FileWatch::stop() {}

}  // namespace talo::platform
