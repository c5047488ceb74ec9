// talo-host: seals an engine package, or runs a supervised session from a sealed one.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/format.h"
#include "base/io.h"
#include "platform/file.h"
#include "platform/local_socket.h"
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

// Sends one command to the session listening at the client's path: its answer printed, or
// its error ("erreur …") as the program's.
Status run_client_mode(const ControlClient& client) {
  auto peer = platform::connect_local(client.path, std::chrono::seconds(5));
  if (!peer) return std::move(peer).error();
  if (auto sent = write_all(*peer, text_bytes(client.command + "\n")); !sent) return sent;
  std::string answer;
  std::uint8_t buf[4096];
  for (;;) {
    auto got = peer->read(buf);
    if (!got) return Error("réponse de la session", std::move(got).error());
    if (*got == 0) break;
    answer.append(reinterpret_cast<const char*>(buf), *got);
    if (answer.size() > 65536) return Error("réponse de la session trop longue");
  }
  if (answer.ends_with('\n')) answer.pop_back();
  if (answer.starts_with("ok")) return print_line(answer.substr(answer.starts_with("ok ") ? 3 : 2) + "\n");
  if (answer.starts_with("erreur ")) return Error(answer.substr(7));
  return Error(format_text("réponse inattendue de la session : {}", answer));
}

Status run_host(const std::vector<std::string>& args) {
  auto settings = parse_command_line(args);
  if (!settings) return std::move(settings).error();
  if (settings->client) return run_client_mode(*settings->client);
  if (settings->sealing) return run_sealing_mode(settings->session);
  return run_session_mode(settings->session);
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) { talo::run_program(argc, argv, talo::run_host); }
