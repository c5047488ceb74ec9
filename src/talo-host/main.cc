// talo-host: seals an engine package, or runs a supervised session from a sealed one.
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/format.h"
#include "base/io.h"
#include "platform/file.h"
#include "platform/pipe.h"
#include "talo-host/command_line.h"
#include "talo-host/program.h"
#include "talo-host/session_mode.h"
#include "talo-session/package/seal_package.h"

namespace talo {
namespace {

Status print_line(const std::string& line) {
  platform::PipeEnd out = platform::PipeEnd::standard_output();
  Status written = write_all(out, text_bytes(line));
  out.release();  // standard output stays open for the rest of the process
  return written;
}

// Seals the package, then writes the key file (following a link there, as any user file),
// then reports success with the package directory as it was typed.
Status run_sealing_mode(const SessionSettings& settings) {
  auto key = seal_package(settings.package_dir);
  if (!key) return std::move(key).error();
  if (auto ok = platform::write_whole_file(settings.key_file, *key, platform::LinkPolicy::Follow); !ok) return ok;
  return print_line(format_text("paquet scellé : {}\n", settings.package_dir));
}

Status run_host(const std::vector<std::string>& args) {
  auto settings = parse_command_line(args);
  if (!settings) return std::move(settings).error();
  if (settings->sealing) return run_sealing_mode(settings->session);
  return run_session_mode(settings->session);
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) { talo::run_program(argc, argv, talo::run_host); }
