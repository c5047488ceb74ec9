#include "talo-host/session_mode.h"

#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/pipe.h"
#include "talo-host/report.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

Status run_session_mode(const SessionSettings& settings) {
  // The key file is the user's own path: a link there is followed.
  auto file = platform::File::open_for_reading(settings.key_file, platform::LinkPolicy::Follow);
  if (!file) return Error("lecture de la clé publique", std::move(file).error());
  auto key = read_to_end(*file);
  if (!key) return Error("lecture de la clé publique", std::move(key).error());

  SessionConfig config;
  config.package_dir = settings.package_dir;
  config.public_key = std::move(*key);
  config.fault = settings.fault;

  auto report = run_session(std::move(config));
  if (!report) return std::move(report).error();
  platform::PipeEnd out = platform::PipeEnd::standard_output();
  Status printed = print_report(*report, out);
  out.release();  // standard output stays open for whoever writes after us
  return printed;
}

}  // namespace talo
