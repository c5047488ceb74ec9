// The records on the authority's connection: fixed sizes, no length prefix, little-endian.
// Request (8 bytes): the attack id. Reply (13 bytes): the id, a status byte, fighter B's hp.
#pragma once

#include <array>
#include <cstdint>

#include "base/coding.h"

namespace talo {

enum class ReplyStatus : std::uint8_t { Validated = 0, Refused = 1, Unavailable = 2 };

struct AuthorityReply {
  std::uint64_t id = 0;
  std::uint8_t status = 0;  // a ReplyStatus, or any other byte a peer sent
  std::int32_t hp = 0;      // 0 unless validated
  friend bool operator==(const AuthorityReply&, const AuthorityReply&) = default;
};

using RequestRecord = std::array<std::uint8_t, 8>;
using ReplyRecord = std::array<std::uint8_t, 13>;

inline RequestRecord encode_request(std::uint64_t id) {
  RequestRecord r;
  encode_le(r.data(), id);
  return r;
}

inline std::uint64_t decode_request(const RequestRecord& r) { return decode_u64(r.data()); }

inline ReplyRecord encode_reply(const AuthorityReply& reply) {
  ReplyRecord r;
  encode_le(r.data(), reply.id);
  r[8] = reply.status;
  encode_le(r.data() + 9, static_cast<std::uint32_t>(reply.hp));
  return r;
}

inline AuthorityReply decode_reply(const ReplyRecord& r) {
  return {decode_u64(r.data()), r[8], decode_i32(r.data() + 9)};
}

}  // namespace talo
