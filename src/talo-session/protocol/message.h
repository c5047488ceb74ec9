// The messages that the host and an engine exchange, and the records they carry.
// Wire layout, decoding and text form: codec.h; framing on a byte stream: framing.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talo {

// The combat state of an engine (meaning and update rule: engine/combat_state.h).
struct State {
  std::uint64_t seq = 0;
  std::uint32_t tick = 0;
  std::optional<std::uint32_t> attack_from;
  std::optional<std::uint64_t> pending;
  std::uint64_t last_ack = 0;
  std::optional<std::int32_t> target_hp;
  std::uint32_t results = 0;

  friend bool operator==(const State&, const State&) = default;
};

// Journal events, carried by Delta.
struct Tick {
  friend bool operator==(const Tick&, const Tick&) = default;
};
struct Sent {
  std::uint64_t id;
  friend bool operator==(const Sent&, const Sent&) = default;
};
struct Acked {
  std::uint64_t id;
  std::int32_t hp;
  friend bool operator==(const Acked&, const Acked&) = default;
};
using Event = std::variant<Tick, Sent, Acked>;  // event tags 0, 1, 2

inline constexpr std::size_t kPictureSide = 128;
inline constexpr std::size_t kPictureBytes = kPictureSide * kPictureSide * 4;  // 65536

// A state and the picture drawn from it: 128 × 128 RGBA pixels, row 0 first.
struct Frame {
  State state;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The twelve messages; the variant index plus one is the wire tag.
struct Hello {
  std::uint16_t protocol;
  std::uint16_t schema;
  std::string build;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Action {
  std::uint64_t id;
  friend bool operator==(const Action&, const Action&) = default;
};
struct Ack {
  std::uint64_t seq;
  friend bool operator==(const Ack&, const Ack&) = default;
};
struct Capture {
  friend bool operator==(const Capture&, const Capture&) = default;
};
struct Delta {
  std::uint64_t seq;
  Event event;
  friend bool operator==(const Delta&, const Delta&) = default;
};
struct Input {
  std::uint64_t id;
  friend bool operator==(const Input&, const Input&) = default;
};
struct Commit {
  std::uint64_t seq;
  friend bool operator==(const Commit&, const Commit&) = default;
};
struct Standby {
  friend bool operator==(const Standby&, const Standby&) = default;
};
struct Abort {
  friend bool operator==(const Abort&, const Abort&) = default;
};
struct Retire {
  friend bool operator==(const Retire&, const Retire&) = default;
};
struct Snapshot {
  State state;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

using Message =
    std::variant<Hello, Frame, Action, Ack, Capture, Delta, Input, Commit, Standby, Abort, Retire, Snapshot>;

// Protocol and schema numbers announced in every greeting and written in every manifest.
inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::uint16_t kSchemaVersion = 1;

}  // namespace talo
