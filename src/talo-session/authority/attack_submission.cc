/*
 * Turns one command into socket traffic and, where there is something to report, a verdict. A
 * submission writes its request and returns without waiting for the answer; an await takes the
 * next reply off the stream, whichever request that reply belongs to.
 */
#include "talo-session/authority/attack_submission.h"

#include "base/format.h"
#include "talo-session/authority/authority_wire.h"

namespace talo {

Status submit_attack(Writer& client, std::uint64_t id) {
  const RequestRecord request = encode_request(id);
  if (auto written = write_all(client, request); !written) {
    return Error("envoi de l'attaque", std::move(written).error());
  }
  return {};
}

Result<ValidatedAttack> await_verdict(Reader& client) {
  ReplyRecord record;
  if (auto got = read_exact(client, record); !got) return Error("attente de l'acquittement", std::move(got).error());
  const AuthorityReply reply = decode_reply(record);
  // The raw byte is compared rather than cast to ReplyStatus, so anything other than Validated or
  // Refused, 255 for instance, lands in default and counts as unavailable.
  switch (reply.status) {
    case static_cast<std::uint8_t>(ReplyStatus::Validated): return ValidatedAttack{reply.id, reply.hp};
    case static_cast<std::uint8_t>(ReplyStatus::Refused):
      return Error(format_text("attaque {} refusée par les règles du combat", reply.id));
    default: return Error(format_text("attaque {} non validée, autorité indisponible", reply.id));
  }
}

std::optional<AttackVerdict> serve_attack_command(const AttackCommand& command, platform::Socket& client) {
  if (const auto* submit = std::get_if<SubmitAttack>(&command)) {
    auto sent = submit_attack(client, submit->id);
    if (sent) return std::nullopt;
    return AttackVerdict{std::move(sent).error()};
  }
  return AttackVerdict{await_verdict(client)};
}

}  // namespace talo
