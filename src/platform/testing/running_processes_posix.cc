#include "platform/testing/running_processes.h"

#include <filesystem>

namespace talo::platform::testing {

std::set<long> processes_running_from(const std::string& dir) {
  namespace fs = std::filesystem;
  std::set<long> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string().rfind(dir, 0) == 0) pids.insert(std::stol(name));
  }
  return pids;
}

}  // namespace talo::platform::testing
