#include "platform/testing/running_processes.h"

#include <filesystem>
#include <fstream>

namespace talo::platform::testing {

namespace {

// The program name a process was started with (the first word of its command line); empty for
// a process that has ended but is not yet reaped.
std::string program_name(const std::filesystem::path& proc_entry) {
  std::ifstream in(proc_entry / "cmdline", std::ios::binary);
  std::string name;
  std::getline(in, name, '\0');
  return name;
}

}  // namespace

std::set<long> processes_running_from(const std::string& dir) {
  namespace fs = std::filesystem;
  std::set<long> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    // An engine runs from a sealed in-memory copy of its file: only its program name, the path
    // it was verified at, says where it came from.
    if ((!ec && exe.string().rfind(dir, 0) == 0) || program_name(entry.path()).rfind(dir, 0) == 0) {
      pids.insert(std::stol(name));
    }
  }
  return pids;
}

}  // namespace talo::platform::testing
