// decode_message against a reference decoder that follows the order of checks of the body
// layout, offset by offset. Both must agree on the message or on the error text; a decoded
// message must encode back to the same body, and its text form must be clean UTF-8.
#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "base/utf8.h"
#include "fuzz/fuzz_target.h"
#include "talo-session/protocol/codec.h"

namespace talo::fuzz {

namespace {

struct Outcome {
  std::optional<Message> message;
  std::string error;
};

Outcome refused(std::string text) { return {std::nullopt, std::move(text)}; }
Outcome truncated() { return refused("message tronqué"); }
Outcome trailing() { return refused("octets en trop dans le message"); }

// Offsets of the optional fields inside the state block; their value bytes are skipped when
// the presence byte is 0, so a decoded body need not encode back to them.
constexpr std::size_t kAttackFromAt = 12;
constexpr std::size_t kPendingAt = 21;
constexpr std::size_t kTargetHpAt = 38;

// The state block starting at body offset `at`, read field by field; an error text on failure.
std::variant<State, std::string> reference_state(std::span<const std::uint8_t> b, std::size_t at) {
  State s;
  const auto fits = [&](std::size_t offset, std::size_t size) { return at + offset + size <= b.size(); };
  const auto byte_at = [&](std::size_t offset) { return b[at + offset]; };
  const auto u64_at = [&](std::size_t offset) { return decode_u64(&b[at + offset]); };
  // An optional field: the whole 9 bytes first, then the presence byte, then the value.
  const auto optional_at = [&](std::size_t offset, bool narrow,
                               std::optional<std::uint64_t>& out) -> std::optional<std::string> {
    if (!fits(offset, 9)) return "message tronqué";
    if (byte_at(offset) == 0) return std::nullopt;
    if (byte_at(offset) != 1) return "option invalide";
    const std::uint64_t v = u64_at(offset + 1);
    if (narrow && v > 0xFFFFFFFFu) return "out of range integral type conversion attempted";
    out = v;
    return std::nullopt;
  };
  if (!fits(0, 8)) return "message tronqué";
  s.seq = u64_at(0);
  if (!fits(8, 4)) return "message tronqué";
  s.tick = decode_u32(&b[at + 8]);
  std::optional<std::uint64_t> attack_from, pending, target_hp;
  if (auto e = optional_at(kAttackFromAt, true, attack_from)) return *e;
  if (auto e = optional_at(kPendingAt, false, pending)) return *e;
  if (!fits(30, 8)) return "message tronqué";
  s.last_ack = u64_at(30);
  if (auto e = optional_at(kTargetHpAt, true, target_hp)) return *e;
  if (!fits(47, 4)) return "message tronqué";
  s.results = decode_u32(&b[at + 47]);
  if (attack_from) s.attack_from = static_cast<std::uint32_t>(*attack_from);
  s.pending = pending;
  if (target_hp) s.target_hp = static_cast<std::int32_t>(static_cast<std::uint32_t>(*target_hp));
  return s;
}

Outcome reference_decode(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n == 0) return truncated();
  const std::uint8_t tag = b[0];
  const auto one_value = [&](auto make) -> Outcome {
    if (n < 9) return truncated();
    if (n > 9) return trailing();
    return {Message(make(decode_u64(&b[1]))), {}};
  };
  const auto tag_only = [&](Message m) -> Outcome {
    if (n > 1) return trailing();
    return {std::move(m), {}};
  };
  switch (tag) {
    case 1: {
      if (n < 5) return truncated();
      if (n >= 70) return refused("identifiant de build trop long");
      const auto text = b.subspan(5);
      if (auto bad = validate_utf8(text)) return refused(bad->text());
      return {Hello{decode_u16(&b[1]), decode_u16(&b[3]), std::string(text.begin(), text.end())}, {}};
    }
    case 2: {
      auto state = reference_state(b, 1);
      if (auto* e = std::get_if<std::string>(&state)) return refused(*e);
      const std::size_t pixels_at = 1 + kStateBytes;
      if (n < pixels_at + kPictureBytes) return truncated();
      if (n > pixels_at + kPictureBytes) return trailing();
      return {Frame{std::get<State>(state), Bytes(b.begin() + pixels_at, b.end())}, {}};
    }
    case 3: return one_value([](std::uint64_t v) { return Action{v}; });
    case 4: return one_value([](std::uint64_t v) { return Ack{v}; });
    case 5: return tag_only(Capture{});
    case 6: {
      if (n <= 9) return truncated();
      const std::uint8_t event_tag = b[9];
      if (event_tag > 2) return refused(format_text("événement inconnu {}", event_tag));
      constexpr std::size_t kEnd[] = {10, 18, 22};
      if (n < kEnd[event_tag]) return truncated();
      if (n > kEnd[event_tag]) return trailing();
      const std::uint64_t seq = decode_u64(&b[1]);
      if (event_tag == 0) return {Delta{seq, Tick{}}, {}};
      if (event_tag == 1) return {Delta{seq, Sent{decode_u64(&b[10])}}, {}};
      return {Delta{seq, Acked{decode_u64(&b[10]), decode_i32(&b[18])}}, {}};
    }
    case 7: return one_value([](std::uint64_t v) { return Input{v}; });
    case 8: return one_value([](std::uint64_t v) { return Commit{v}; });
    case 9: return tag_only(Standby{});
    case 10: return tag_only(Abort{});
    case 11: return tag_only(Retire{});
    case 12: {
      auto state = reference_state(b, 1);
      if (auto* e = std::get_if<std::string>(&state)) return refused(*e);
      if (n > 1 + kStateBytes) return trailing();
      return {Snapshot{std::get<State>(state)}, {}};
    }
    default: return refused(format_text("message inconnu {}", tag));
  }
}

// The text of a message for a failure report; a picture's 65536 values are left out.
std::string shown(const Message& m) {
  if (const auto* f = std::get_if<Frame>(&m)) return "Frame(" + debug_text(f->state) + ", …)";
  return debug_text(m);
}

// The body as an encoder writes it: the value bytes of absent optional fields are zero.
Bytes canonical_body(std::span<const std::uint8_t> b) {
  Bytes out(b.begin(), b.end());
  if (b[0] != 2 && b[0] != 12) return out;
  for (std::size_t field : {kAttackFromAt, kPendingAt, kTargetHpAt}) {
    const std::size_t at = 1 + field;
    if (out[at] == 0) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at + 1), 8, 0);
  }
  return out;
}

// Characters that the text form writes as escapes: controls and invisible format characters.
bool unprintable(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// The text form is UTF-8 in which no unprintable character is left as it is.
void check_text_form(const std::string& text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  check(!validate_utf8(bytes), "text form is UTF-8");
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t lead = bytes[i];
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = width == 1 ? lead : lead & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    if (unprintable(c)) fail(format_text("code point {} left unescaped", static_cast<std::uint32_t>(c)));
    i += width;
  }
}

void run(std::span<const std::uint8_t> body) {
  auto found = decode_message(body);
  const Outcome expected = reference_decode(body);
  if (!found) {
    if (expected.message) fail("refused a body the reference decodes: " + found.error().message());
    check_equal(found.error().message(), expected.error, "error text");
    check(found.error().causes().empty(), "decode errors carry no cause");
    return;
  }
  if (!expected.message) fail("decoded " + shown(*found) + " where the reference refuses: " + expected.error);
  if (*found != *expected.message) fail("decoded " + shown(*found) + " instead of " + shown(*expected.message));

  const Bytes frame = encode_message(*found);
  check_equal(decode_u32(frame.data()), body.size(), "length prefix of the encoded message");
  check(std::span(frame).subspan(kPrefixBytes).size() == body.size() &&
            std::equal(frame.begin() + kPrefixBytes, frame.end(), canonical_body(body).begin()),
        "a decoded message encodes back to its body");
  if (!std::holds_alternative<Frame>(*found)) check_text_form(debug_text(*found));
}

const TargetRegistration registration("decode_message", run);

}  // namespace

}  // namespace talo::fuzz
