/*
 * Turns protocol messages into little-endian bytes and back, and renders them as text. An encoded
 * message is a 4-byte length, a tag byte taken from the alternative's place in Message, then its
 * fields. Encoding visits the variant and appends to a buffer without judging sizes. Decoding
 * switches on the tag and walks one ByteCursor through the body, and the first check that fails
 * decides the error. Frame and Snapshot share the state block of encode_state and decode_state, so
 * those two and kStateBytes must change together.
 */
#include "talo-session/protocol/codec.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace talo {

namespace {

// Merges several lambdas into one callable for std::visit. A lambda taking the exact type beats a
// generic const auto& one, which therefore receives just the alternatives without a lambda of
// their own.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces F... from the lambdas, whose types cannot be spelled out at the call.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Wire tag of a message alternative: its index in Message plus one.
template <class T, std::size_t I = 0>
constexpr std::uint8_t tag_of() {
  // Walks the alternatives from index 0: for Frame, index 0 is Hello and does not match, index 1
  // does, so the tag is 2. A type that is not in Message runs past the last index and fails to
  // compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Message>, T>) {
    return static_cast<std::uint8_t>(I + 1);
  } else {
    return tag_of<T, I + 1>();
  }
}

// encode_frame_head writes kFrameTag without consulting the variant, so moving Frame inside
// Message has to stop the build. Moving other alternatives changes their wire tags as well.
static_assert(tag_of<Frame>() == kFrameTag);

// Event tags are set by hand and start at 0, unlike message tags, so the order of alternatives in
// Event has no effect on the wire.
constexpr std::uint8_t kEventTick = 0;
constexpr std::uint8_t kEventSent = 1;
constexpr std::uint8_t kEventAcked = 2;

// Widths of the wire's fields, stated once for the encoder's sizes and the decoder's reads.
constexpr std::size_t kTagBytes = 1;
constexpr std::size_t kU16Bytes = 2;
constexpr std::size_t kU32Bytes = 4;
constexpr std::size_t kU64Bytes = 8;
constexpr std::size_t kOptionalBytes = 1 + kU64Bytes;  // presence byte, then the value
// The longest build name a greeting may carry.
constexpr std::size_t kMaxBuildBytes = 64;

// 8 + 4 + 2 * 9 + 8 + 9 + 4 = 51. An absent optional takes as many bytes as a present one, which
// is what gives the block a constant size.
static_assert(kStateBytes == kU64Bytes + kU32Bytes + 2 * kOptionalBytes + kU64Bytes + kOptionalBytes + kU32Bytes);

// ---- encoding ----

std::size_t event_size(const Event& e) {
  // Must agree with what encode_event appends: 1 byte for Tick, 9 for Sent, 13 for Acked.
  return std::visit(Overloaded{[](const Tick&) { return kTagBytes; },
                               [](const Sent&) { return kTagBytes + kU64Bytes; },
                               [](const Acked&) { return kTagBytes + kU64Bytes + kU32Bytes; }},
                    e);
}

// Body length of `m`, tag byte included.
std::size_t body_size(const Message& m) {
  // The result only sizes the reservation in encode_message_into; the length prefix is computed
  // from the bytes really written. Capture, Standby, Abort and Retire reach the generic lambda,
  // and so would a new message with fields, unless it gets its own lambda both here and in
  // encode_fields. The zero is spelled as std::size_t because std::visit wants one return type
  // from all the lambdas.
  return kTagBytes + std::visit(Overloaded{[](const Hello& h) { return 2 * kU16Bytes + h.build.size(); },
                                           [](const Frame& f) { return kStateBytes + f.rgba.size(); },
                                           [](const Action&) { return kU64Bytes; },
                                           [](const Ack&) { return kU64Bytes; },
                                           [](const Delta& d) { return kU64Bytes + event_size(d.event); },
                                           [](const Input&) { return kU64Bytes; },
                                           [](const Commit&) { return kU64Bytes; },
                                           [](const Snapshot&) { return kStateBytes; },
                                           [](const auto&) { return std::size_t{0}; }},
                                m);
}

void put_optional(Bytes& out, bool present, std::uint64_t value) {
  // An absent value is written as eight zero bytes whatever the caller passed, so equal states
  // give equal bytes even though the decoder ignores that part.
  put_u8(out, present ? 1 : 0);
  put_u64(out, present ? value : 0);
}

void encode_event(Bytes& out, const Event& e) {
  std::visit(Overloaded{[&](const Tick&) { put_u8(out, kEventTick); },
                        [&](const Sent& s) {
                          put_u8(out, kEventSent);
                          put_u64(out, s.id);
                        },
                        [&](const Acked& a) {
                          put_u8(out, kEventAcked);
                          put_u64(out, a.id);
                          put_i32(out, a.hp);
                        }},
             e);
}

// Appends what follows the tag, in the order the decoders read it. The build name and the pixels
// carry no length of their own: they come last, so the body length marks their end.
void encode_fields(Bytes& out, const Message& m) {
  std::visit(Overloaded{[&](const Hello& h) {
                          put_u16(out, h.protocol);
                          put_u16(out, h.schema);
                          out.insert(out.end(), h.build.begin(), h.build.end());
                        },
                        [&](const Frame& f) {
                          encode_state(out, f.state);
                          out.insert(out.end(), f.rgba.begin(), f.rgba.end());
                        },
                        [&](const Action& a) { put_u64(out, a.id); },
                        [&](const Ack& a) { put_u64(out, a.seq); },
                        [&](const Delta& d) {
                          put_u64(out, d.seq);
                          encode_event(out, d.event);
                        },
                        [&](const Input& i) { put_u64(out, i.id); },
                        [&](const Commit& c) { put_u64(out, c.seq); },
                        [&](const Snapshot& s) { encode_state(out, s.state); },
                        [](const auto&) {}},
             m);
}

// ---- decoding ----

Error truncated() { return Error("message tronqué"); }
Error trailing_bytes() { return Error("octets en trop dans le message"); }

// An optional field: a presence byte and 8 value bytes, all 9 required before the presence
// byte is looked at. The value bytes of an absent field are skipped whatever they hold.
Result<std::optional<std::uint64_t>> take_optional(ByteCursor& in) {
  const std::uint8_t* p = in.take(kOptionalBytes);
  if (!p) return truncated();
  if (p[0] == 0) return std::optional<std::uint64_t>();
  // Any presence byte other than 0 and 1 is an error and is not read as "present".
  if (p[0] != 1) return Error("option invalide");
  return std::optional<std::uint64_t>(decode_u64(p + 1));
}

// A 32-bit optional field widened to 8 bytes on the wire; the high 4 bytes must be zero.
Result<std::optional<std::uint32_t>> take_optional_u32(ByteCursor& in) {
  auto wide = take_optional(in);
  // Three levels to tell apart: !wide is a failed read, !*wide is a field that was read and is
  // absent, and **wide is the value.
  if (!wide) return std::move(wide).error();
  if (!*wide) return std::optional<std::uint32_t>();
  // 0x00000000FFFFFFFF passes and 0x0000000100000000 is refused. Without this test the cast below
  // would silently drop the high half.
  if (**wide >> 32 != 0) return Error("out of range integral type conversion attempted");
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**wide));
}

// Each decoder gets the body's cursor just past the tag byte.

Result<Message> decode_hello(ByteCursor& in) {
  const std::uint8_t* numbers = in.take(2 * kU16Bytes);
  if (!numbers) return truncated();
  // All that is left of the body is the build name, so a greeting can have no trailing bytes. The
  // limit is tested before the UTF-8 check: an oversized name gets the length error even if its
  // bytes are malformed, and at most 64 bytes are validated.
  const std::size_t length = in.remaining();
  if (length > kMaxBuildBytes) return Error("identifiant de build trop long");
  const std::span<const std::uint8_t> build(in.take(length), length);
  if (auto bad = validate_utf8(build)) return bad->to_error();
  return Hello{decode_u16(numbers), decode_u16(numbers + kU16Bytes), std::string(build.begin(), build.end())};
}

Result<Message> decode_frame_body(ByteCursor& in) {
  auto state = decode_state(in);
  if (!state) return std::move(state).error();
  // The rest must be exactly one picture. Both tests come before the pixels are copied, so a body
  // of the wrong size costs no picture allocation.
  if (in.remaining() < kPictureBytes) return truncated();
  if (in.remaining() > kPictureBytes) return trailing_bytes();
  const std::uint8_t* pixels = in.take(kPictureBytes);
  return Frame{*state, Bytes(pixels, pixels + kPictureBytes)};
}

// Nothing may follow the fields that were read.
Result<Message> ended(const ByteCursor& in, Message m) {
  if (in.remaining() > 0) return trailing_bytes();
  return m;
}

// Action, Ack, Input and Commit: one 8-byte value.
template <class T>
Result<Message> decode_u64_message(ByteCursor& in) {
  const std::uint8_t* p = in.take(kU64Bytes);
  if (!p) return truncated();
  // With nine bytes after the tag the read above succeeds, and ended() refuses the body for the
  // ninth.
  return ended(in, T{decode_u64(p)});
}

// Capture, Standby, Abort and Retire: the tag alone.
template <class T>
Result<Message> decode_empty_message(ByteCursor& in) {
  return ended(in, T{});
}

// Stops right after the event and does not look at what follows; decode_delta makes that check
// through ended().
Result<Event> decode_event(ByteCursor& in) {
  const std::uint8_t* tag = in.take(kTagBytes);
  if (!tag) return truncated();
  switch (*tag) {
    case kEventTick: return Event(Tick{});
    case kEventSent: {
      const std::uint8_t* p = in.take(kU64Bytes);
      if (!p) return truncated();
      return Event(Sent{decode_u64(p)});
    }
    case kEventAcked: {
      const std::uint8_t* p = in.take(kU64Bytes + kU32Bytes);
      if (!p) return truncated();
      return Event(Acked{decode_u64(p), decode_i32(p + kU64Bytes)});
    }
    default: return Error(format_text("événement inconnu {}", *tag));
  }
}

Result<Message> decode_delta(ByteCursor& in) {
  const std::uint8_t* seq = in.take(kU64Bytes);
  if (!seq) return truncated();
  auto event = decode_event(in);
  if (!event) return std::move(event).error();
  // The seq bytes are converted only now, after decode_event has moved the cursor on, so this
  // relies on pointers from take() staying valid across later reads.
  return ended(in, Delta{decode_u64(seq), *event});
}

Result<Message> decode_snapshot(ByteCursor& in) {
  auto state = decode_state(in);
  if (!state) return std::move(state).error();
  return ended(in, Snapshot{*state});
}

// ---- text form ----

template <class I>
void append_int(std::string& out, I value) {
  // A 64-bit integer needs at most 20 characters, sign included, so std::to_chars cannot run out
  // of room and its error code can be dropped. It writes no terminating zero, which is why the
  // append below is bounded by end.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

template <class I>
void append_optional(std::string& out, const std::optional<I>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_int(out, *value);
  out += ')';
}

void append_bytes(std::string& out, const Bytes& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // std::to_chars treats an 8-bit value as a number, so the byte 0x41 becomes "65" and not "A".
    append_int(out, bytes[i]);
  }
  out += ']';
}

void append_state(std::string& out, const State& s) {
  out += "State { seq: ";
  append_int(out, s.seq);
  out += ", tick: ";
  append_int(out, s.tick);
  out += ", attack_from: ";
  append_optional(out, s.attack_from);
  out += ", pending: ";
  append_optional(out, s.pending);
  out += ", last_ack: ";
  append_int(out, s.last_ack);
  out += ", target_hp: ";
  append_optional(out, s.target_hp);
  out += ", results: ";
  append_int(out, s.results);
  out += " }";
}

void append_event(std::string& out, const Event& e) {
  std::visit(Overloaded{[&](const Tick&) { out += "Tick"; },
                        [&](const Sent& s) {
                          out += "Sent(";
                          append_int(out, s.id);
                          out += ')';
                        },
                        [&](const Acked& a) {
                          out += "Acked { id: ";
                          append_int(out, a.id);
                          out += ", hp: ";
                          append_int(out, a.hp);
                          out += " }";
                        }},
             e);
}

// "Name { field: value }" for the messages with one named integer field.
template <class I>
void append_one_field(std::string& out, const char* name, const char* field, I value) {
  out += name;
  out += " { ";
  out += field;
  out += ": ";
  append_int(out, value);
  out += " }";
}

}  // namespace

// Each write pairs with a read at the same place in decode_state. The zeros from value_or are mere
// fillers: presence is passed separately, so a present 0 stays distinct from an absent field.
void encode_state(Bytes& out, const State& s) {
  put_u64(out, s.seq);
  put_u32(out, s.tick);
  put_optional(out, s.attack_from.has_value(), s.attack_from.value_or(0));
  put_optional(out, s.pending.has_value(), s.pending.value_or(0));
  put_u64(out, s.last_ack);
  // The 32-bit two's-complement pattern in the low 4 bytes, the high 4 bytes zero.
  put_optional(out, s.target_hp.has_value(), static_cast<std::uint32_t>(s.target_hp.value_or(0)));
  put_u32(out, s.results);
}

void encode_message_into(Bytes& out, const Message& m) {
  const std::size_t body = body_size(m);
  out.clear();
  out.reserve(kPrefixBytes + body);
  // Holds the place of the length, which is filled in once the body has been written.
  put_u32(out, 0);
  // The runtime counterpart of tag_of: index in the variant plus one.
  put_u8(out, static_cast<std::uint8_t>(m.index() + 1));
  encode_fields(out, m);
  // Overwrites the four zero bytes at the front. For an Action the buffer holds 4 + 1 + 8 = 13
  // bytes, so the length is 9. This works because clear() made the frame start at offset 0.
  encode_le(out.data(), static_cast<std::uint32_t>(out.size() - kPrefixBytes));
}

void encode_frame_head(Bytes& out, const Frame& f) {
  out.clear();
  out.reserve(kPrefixBytes + kFrameHeadBytes);
  // Counts the pixels although they are not written here: with a full picture, 52 + 65536 = 65588.
  // The caller must send exactly f.rgba next, or the reader will look for the following frame in
  // the wrong place.
  put_u32(out, static_cast<std::uint32_t>(kFrameHeadBytes + f.rgba.size()));
  put_u8(out, kFrameTag);
  encode_state(out, f.state);
}

Result<Message> decode_frame(std::span<const std::uint8_t> head, Bytes rgba) {
  // Steps over the tag without comparing it, and rgba is accepted at whatever size it has, so the
  // caller must have settled both. An empty head would break the precondition of subspan.
  ByteCursor in(head.subspan(kTagBytes));
  auto state = decode_state(in);
  if (!state) return std::move(state).error();
  return Frame{*state, std::move(rgba)};
}

Bytes encode_message(const Message& m) {
  Bytes out;
  encode_message_into(out, m);
  return out;
}

// Reads in the order encode_state writes. On an error the partly filled State is dropped, while
// the cursor may already have moved past the earlier fields. Bytes after the block are left for
// the caller to judge.
Result<State> decode_state(ByteCursor& in) {
  State s;
  const std::uint8_t* p = in.take(kU64Bytes + kU32Bytes);
  if (!p) return truncated();
  s.seq = decode_u64(p);
  s.tick = decode_u32(p + kU64Bytes);
  auto attack_from = take_optional_u32(in);
  if (!attack_from) return std::move(attack_from).error();
  s.attack_from = *attack_from;
  auto pending = take_optional(in);
  if (!pending) return std::move(pending).error();
  s.pending = *pending;
  if (!(p = in.take(kU64Bytes))) return truncated();
  s.last_ack = decode_u64(p);
  auto target_hp = take_optional_u32(in);
  if (!target_hp) return std::move(target_hp).error();
  // Undoes the encoder's cast: the low bytes FF FF FF FF give 0xFFFFFFFF, which becomes -1. The
  // encoder goes through uint32_t because widening -1 straight to 64 bits would also fill the high
  // bytes, and take_optional_u32 refuses those.
  if (*target_hp) s.target_hp = static_cast<std::int32_t>(**target_hp);
  if (!(p = in.take(kU32Bytes))) return truncated();
  s.results = decode_u32(p);
  return s;
}

Result<Message> decode_message(std::span<const std::uint8_t> body) {
  ByteCursor in(body);
  const std::uint8_t* tag = in.take(kTagBytes);
  if (!tag) return truncated();
  // The labels follow the order of Message just as the encoder's tag does, so the two stay in
  // step. No alternative has tag 0. A new alternative needs a case here, or its own tag is
  // reported as unknown.
  switch (*tag) {
    case tag_of<Hello>(): return decode_hello(in);
    case tag_of<Frame>(): return decode_frame_body(in);
    case tag_of<Action>(): return decode_u64_message<Action>(in);
    case tag_of<Ack>(): return decode_u64_message<Ack>(in);
    case tag_of<Capture>(): return decode_empty_message<Capture>(in);
    case tag_of<Delta>(): return decode_delta(in);
    case tag_of<Input>(): return decode_u64_message<Input>(in);
    case tag_of<Commit>(): return decode_u64_message<Commit>(in);
    case tag_of<Standby>(): return decode_empty_message<Standby>(in);
    case tag_of<Abort>(): return decode_empty_message<Abort>(in);
    case tag_of<Retire>(): return decode_empty_message<Retire>(in);
    case tag_of<Snapshot>(): return decode_snapshot(in);
    default: return Error(format_text("message inconnu {}", *tag));
  }
}

std::string debug_text(const State& s) {
  std::string out;
  append_state(out, s);
  return out;
}

std::string debug_text(const Event& e) {
  std::string out;
  append_event(out, e);
  return out;
}

std::string debug_text(const Message& m) {
  std::string out;
  // There is no generic lambda here, so a new alternative of Message stops the build until it is
  // given a text.
  std::visit(Overloaded{[&](const Hello& h) {
                          out += "Hello { protocol: ";
                          append_int(out, h.protocol);
                          out += ", schema: ";
                          append_int(out, h.schema);
                          out += ", build: ";
                          append_quoted(out, h.build);
                          out += " }";
                        },
                        [&](const Frame& f) {
                          // Up to five characters per pixel byte ("255, ").
                          out.reserve(128 + 5 * f.rgba.size());
                          out += "Frame(Frame { state: ";
                          append_state(out, f.state);
                          out += ", rgba: ";
                          append_bytes(out, f.rgba);
                          out += " })";
                        },
                        [&](const Action& a) { append_one_field(out, "Action", "id", a.id); },
                        [&](const Ack& a) { append_one_field(out, "Ack", "seq", a.seq); },
                        [&](const Capture&) { out += "Capture"; },
                        [&](const Delta& d) {
                          out += "Delta { seq: ";
                          append_int(out, d.seq);
                          out += ", event: ";
                          append_event(out, d.event);
                          out += " }";
                        },
                        [&](const Input& i) { append_one_field(out, "Input", "id", i.id); },
                        [&](const Commit& c) { append_one_field(out, "Commit", "seq", c.seq); },
                        [&](const Standby&) { out += "Standby"; },
                        [&](const Abort&) { out += "Abort"; },
                        [&](const Retire&) { out += "Retire"; },
                        [&](const Snapshot& s) {
                          out += "Snapshot(";
                          append_state(out, s.state);
                          out += ')';
                        }},
             m);
  return out;
}

}  // namespace talo
