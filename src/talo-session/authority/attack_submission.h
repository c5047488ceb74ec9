// The authority's only client: a thread that writes attack requests and reads verdicts on
// behalf of the supervisor, so that the supervisor never blocks on the socket. Replies come in
// request order, so the n-th AwaitVerdict gets the verdict of the n-th SubmitAttack.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/io.h"
#include "base/result.h"
#include "talo-session/authority/authority.h"

namespace talo {

// Write one request for this attack at once; reports nothing unless the write fails.
struct SubmitAttack {
  std::uint64_t id;
};
// Read the next reply and report it.
struct AwaitVerdict {};
using AttackCommand = std::variant<SubmitAttack, AwaitVerdict>;

struct ValidatedAttack {
  std::uint64_t id;
  std::int32_t hp;  // fighter B's hit points after the attack
  friend bool operator==(const ValidatedAttack&, const ValidatedAttack&) = default;
};

// The event posted to the supervisor: a validated attack, or why there is none.
struct AttackVerdict {
  Result<ValidatedAttack> result;
};

// Writes the 8-byte request; a failure is "envoi de l'attaque" around the I/O error.
Status submit_attack(Writer& client, std::uint64_t id);

// Reads and interprets one 13-byte reply: a failed read is "attente de l'acquittement" around
// the I/O error, status 1 "attaque {} refusée par les règles du combat", any other non-zero
// status "attaque {} non validée, autorité indisponible", with the reply's id.
Result<ValidatedAttack> await_verdict(Reader& client);

// Carries out one command on the client socket: the verdict to report, or nothing.
std::optional<AttackVerdict> serve_attack_command(const AttackCommand& command, platform::Socket& client);

// The thread body. Serves commands until the command channel is closed or the event channel
// is; a failed write or read is reported and the next command served. Posts
// Event{AttackVerdict{…}}, so the supervisor can pass its own event sender. Leaving releases
// the authority, which stops its service.
template <class Event>
void run_attack_submission(Receiver<AttackCommand> commands, Sender<Event> events, AuthorityHandle authority) {
  for (;;) {
    auto command = commands.recv();
    if (!command) break;
    auto verdict = serve_attack_command(*command, authority.client());
    if (verdict && !events.send(Event{std::move(*verdict)})) break;
  }
  authority.release();
}

}  // namespace talo
