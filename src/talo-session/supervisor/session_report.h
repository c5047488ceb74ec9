// What a session returns and the run summary prints; the field names are the summary's keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/session_clock.h"
#include "talo-session/supervisor/handover_record.h"

namespace talo {

struct LogEntry {
  u128 ms;  // milliseconds since the session started
  std::string text;
};

struct SessionReport {
  std::vector<LogEntry> log;
  State shown_state;  // state of the last frame shown
  std::string moteur_actif = "A";
  std::vector<std::pair<std::string, std::uint64_t>> actions;  // (engine name, id)
  std::vector<std::pair<std::uint64_t, std::int32_t>> acquittements;  // (id, hp)
  std::uint32_t connexions = 1;
  std::uint64_t images_A = 0;
  std::uint64_t images_B = 0;
  // One record per handover started, in order; the summary's handover figures are the worst
  // of them.
  std::vector<HandoverRecord> releves;
  Clock::duration ecart_images_max_ms{};
  std::optional<std::string> panne;  // the latest failure of a handover
  std::vector<std::pair<std::string, std::string>> sorties;  // (engine name, exit text)
  // Whether the summary ends with the count of handovers.
  bool counts_handovers = false;
};

}  // namespace talo
