/*
 * Pins the wire layout, the error texts and the text forms to literal values, so a change made to
 * encoder and decoder alike still shows. Bodies are written in hexadecimal through hex() and
 * joined with cat() and repeat(). Most tests loop over a table of cases: messages encoded and
 * decoded back, boundary bodies that must decode, and malformed bodies with their expected error.
 * A full-size picture and the bare state block have tests of their own.
 */
#include "talo-session/protocol/codec.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace talo {
namespace {

// Bytes from hexadecimal pairs separated by spaces: "06 00 01".
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    // Takes both digits of a pair at once, and the extra ++i passes over the second, so the two
    // digits must stand together.
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    ++i;
  }
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

// Block pieces of a state: seq, tick, attack_from, pending, last_ack, target_hp, results.
const Bytes kZeroState = repeat(kStateBytes, 0);
// Presence byte 0 and eight value bytes, as put_optional writes an absent field.
const Bytes kAbsent = repeat(9, 0);

// Every field is set and no two hold the same value, so swapped fields cannot go unnoticed.
State full_state() {
  State s;
  s.seq = 7;
  s.tick = 9;
  s.attack_from = 3;
  s.pending = 4;
  s.last_ack = 2;
  s.target_hp = -1;
  s.results = 1;
  return s;
}
// The first string holds seq, tick, attack_from and pending (8 + 4 + 9 + 9 = 30 bytes), the second
// last_ack, target_hp and results (8 + 9 + 4 = 21). The target_hp of -1 fills only the low four
// value bytes with FF.
const Bytes kFullState = hex(
    "07 00 00 00 00 00 00 00  09 00 00 00  01 03 00 00 00 00 00 00 00  01 04 00 00 00 00 00 00 00"
    "02 00 00 00 00 00 00 00  01 FF FF FF FF 00 00 00 00  01 00 00 00");

// Drops the length prefix, which decode_message does not expect. The frame must have at least
// those four bytes.
Bytes body_of(const Bytes& frame) { return Bytes(frame.begin() + kPrefixBytes, frame.end()); }

void expect_decodes(const Bytes& body, const Message& want) {
  auto got = decode_message(body);
  // A fatal failure leaves this helper only, so the calling test goes on to its next case. It also
  // keeps *got below from being read when there is no message.
  ASSERT_TRUE(got) << got.error().one_line() << " for " << debug_text(want);
  EXPECT_TRUE(*got == want) << debug_text(*got) << " instead of " << debug_text(want);
}

TEST(Codec, EncodesEachLayoutAndDecodesItBack) {
  struct Case {
    Message message;
    Bytes frame;
  };
  // The length at the front counts the tag: Delta with Acked is 1 + 8 + 1 + 8 + 4 = 22, or 0x16,
  // and Snapshot is 1 + 51 = 52, or 0x34. Values such as 0x0201 have distinct bytes, so the 01 02
  // on the wire proves that the low byte comes first. Frame is left to the next test because of
  // its size.
  const Case cases[] = {
      {Hello{1, 1, "A"}, hex("06 00 00 00 01 01 00 01 00 41")},
      {Hello{0x0201, 0x0403, ""}, hex("05 00 00 00 01 01 02 03 04")},
      {Action{0x0807060504030201}, hex("09 00 00 00 03 01 02 03 04 05 06 07 08")},
      {Ack{5}, hex("09 00 00 00 04 05 00 00 00 00 00 00 00")},
      {Capture{}, hex("01 00 00 00 05")},
      {Delta{4, Tick{}}, hex("0A 00 00 00 06 04 00 00 00 00 00 00 00 00")},
      {Delta{5, Sent{3}}, hex("12 00 00 00 06 05 00 00 00 00 00 00 00 01 03 00 00 00 00 00 00 00")},
      {Delta{7, Acked{3, -5}},
       hex("16 00 00 00 06 07 00 00 00 00 00 00 00 02 03 00 00 00 00 00 00 00 FB FF FF FF")},
      {Input{9}, hex("09 00 00 00 07 09 00 00 00 00 00 00 00")},
      {Commit{41}, hex("09 00 00 00 08 29 00 00 00 00 00 00 00")},
      {Standby{}, hex("01 00 00 00 09")},
      {Abort{}, hex("01 00 00 00 0A")},
      {Retire{}, hex("01 00 00 00 0B")},
      {Snapshot{State{}}, cat({hex("34 00 00 00 0C"), kZeroState})},
      {Snapshot{full_state()}, cat({hex("34 00 00 00 0C"), kFullState})},
  };
  for (const auto& c : cases) {
    const Bytes frame = encode_message(c.message);
    EXPECT_EQ(frame, c.frame) << debug_text(c.message);
    // Holds when body_size predicted the exact length: too small a guess would make the buffer
    // grow, too large a one would leave spare room.
    EXPECT_EQ(frame.capacity(), frame.size()) << debug_text(c.message);
    // Decodes the literal bytes and not the encoder's output, so a mistake in the encoder cannot
    // hide one in the decoder.
    expect_decodes(body_of(c.frame), c.message);
  }
}

TEST(Codec, FrameCarriesStateAndPixelsAsTheyAre) {
  Frame f{full_state(), Bytes(kPictureBytes)};
  // The low byte of i * 7 changes at each step and runs through all 256 values, so a picture
  // shifted by one byte would not compare equal.
  for (std::size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes frame = encode_message(f);
  // The body is 1 + 51 + 65536 = 65588 bytes, or 0x00010034, hence the prefix 34 00 01 00 checked
  // next. The size is asserted first because the iterators below reach up to offset 56.
  ASSERT_EQ(frame.size(), 4u + 65588u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), hex("34 00 01 00 02"));
  // The state block lies after the prefix and the tag, from offset 5 to 5 + 51 = 56, where the
  // pixels start.
  EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 56), kFullState);
  EXPECT_TRUE(std::equal(f.rgba.begin(), f.rgba.end(), frame.begin() + 56));
  expect_decodes(body_of(frame), f);

  // No limit is checked on the way out: a short picture is written as it is.
  EXPECT_EQ(encode_message(Frame{State{}, hex("01 02")}).size(), 4u + 1 + kStateBytes + 2);
}

// Decodes only, since some of these bodies have no encoded twin: the encoder writes zeros into an
// absent field, not the filler bytes used here.
TEST(Codec, DecodesBoundaryBodies) {
  // The longest build name that decode_hello accepts; the next test goes one byte further.
  const std::string build64(64, 'b');
  struct Case {
    Bytes body;
    Message message;
  };
  // In the last case the target_hp bytes 00 00 00 80 are 0x80000000, the pattern of INT32_MIN, and
  // a pending of all ones shows that its high half is not subject to the 32-bit range check.
  const Case cases[] = {
      {hex("01 01 00 01 00"), Hello{1, 1, ""}},
      {cat({hex("01 01 00 01 00"), Bytes(build64.begin(), build64.end())}), Hello{1, 1, build64}},
      {hex("01 01 00 01 00 C3 A9"), Hello{1, 1, "é"}},
      {hex("06 04 00 00 00 00 00 00 00 00"), Delta{4, Tick{}}},
      // Absent optional fields are skipped whatever their value bytes hold.
      {cat({hex("0C"), repeat(12, 0), hex("00 FF FF FF FF FF FF FF FF 00 01 01 01 01 01 01 01 01"), repeat(8, 0),
            hex("00 12 34 56 78 9A BC DE F0"), repeat(4, 0)}),
       Snapshot{State{}}},
      // pending takes all 8 bytes; the 32-bit fields take their low 4 bytes.
      {cat({hex("0C"), repeat(12, 0), hex("01 FF FF FF FF 00 00 00 00 01 FF FF FF FF FF FF FF FF"), repeat(8, 0),
            hex("01 00 00 00 80 00 00 00 00"), repeat(4, 0)}),
       Snapshot{State{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0, INT32_MIN, 0}}},
  };
  for (const auto& c : cases) expect_decodes(c.body, c.message);
}

// Several bodies break more than one rule, so the expected text also fixes the order of the
// checks.
TEST(Codec, RefusesBodiesWithTheTextOfTheFirstFailedCheck) {
  // 65 bytes of 0xFF are both one too many and invalid UTF-8. The length error is expected, which
  // proves that the limit is tested first.
  const Bytes hello70 = cat({hex("01 01 00 01 00"), repeat(65, 0xFF)});
  // State block pieces for the Snapshot cases.
  const Bytes head = repeat(12, 0);
  struct Case {
    Bytes body;
    const char* error;
  };
  // 0D is the first value above Snapshot's tag 0C. "FF 00" has an unknown tag and a byte after it,
  // and the tag is what gets reported. In the target_hp case ending in 01, only the highest byte
  // is set, which is enough to leave the 32-bit range.
  const Case cases[] = {
      {{}, "message tronqué"},
      {hex("00"), "message inconnu 0"},
      {hex("0D"), "message inconnu 13"},
      {hex("FF 00"), "message inconnu 255"},
      {hex("01 01 00 01"), "message tronqué"},
      {hello70, "identifiant de build trop long"},
      {hex("01 01 00 01 00 41 FF"), "invalid utf-8 sequence of 1 bytes from index 1"},
      {hex("01 01 00 01 00 41 C3"), "incomplete utf-8 byte sequence from index 1"},
      {hex("03 01 02 03 04 05 06 07"), "message tronqué"},
      {hex("08 01 02 03 04 05 06 07 08 09"), "octets en trop dans le message"},
      {hex("05 00"), "octets en trop dans le message"},
      {hex("0B 0B"), "octets en trop dans le message"},
      {hex("06 01 00 00 00 00 00 00 00"), "message tronqué"},
      {hex("06 01 00 00 00 00 00 00 00 03"), "événement inconnu 3"},
      {hex("06 01 00 00 00 00 00 00 00 FF 00 00"), "événement inconnu 255"},
      {hex("06 01 00 00 00 00 00 00 00 01"), "message tronqué"},
      {hex("06 01 00 00 00 00 00 00 00 01 01 00 00 00 00 00 00"), "message tronqué"},
      {hex("06 01 00 00 00 00 00 00 00 02 01 00 00 00 00 00 00 00 00 00 00"), "message tronqué"},
      {hex("06 01 00 00 00 00 00 00 00 00 00"), "octets en trop dans le message"},
      {hex("06 01 00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 00"), "octets en trop dans le message"},
      {hex("06 01 00 00 00 00 00 00 00 02 01 00 00 00 00 00 00 00 00 00 00 00 00"),
       "octets en trop dans le message"},
      {hex("0C 01 00 00 00 00 00 00"), "message tronqué"},
      // Cut inside attack_from: the presence byte 2 is never looked at.
      {cat({hex("0C"), head, hex("02 00 00 00")}), "message tronqué"},
      {cat({hex("0C"), head, hex("02"), repeat(8, 0), kAbsent, repeat(8, 0), kAbsent, repeat(4, 0)}),
       "option invalide"},
      {cat({hex("0C"), head, kAbsent, hex("02"), repeat(8, 0), repeat(8, 0), kAbsent, repeat(4, 0)}),
       "option invalide"},
      {cat({hex("0C"), head, hex("01"), repeat(8, 0xFF), kAbsent, repeat(8, 0), kAbsent, repeat(4, 0)}),
       "out of range integral type conversion attempted"},
      {cat({hex("0C"), head, kAbsent, kAbsent, repeat(8, 0), hex("01"), repeat(8, 0xFF), repeat(4, 0)}),
       "out of range integral type conversion attempted"},
      {cat({hex("0C"), head, kAbsent, kAbsent, repeat(8, 0), hex("01 00 00 00 00 00 00 00 01"), repeat(4, 0)}),
       "out of range integral type conversion attempted"},
      {cat({hex("0C"), head, kAbsent, kAbsent, repeat(8, 0), kAbsent, repeat(3, 0)}), "message tronqué"},
      {cat({hex("0C"), head, kAbsent, kAbsent, repeat(8, 0), hex("03 00 00 00 00 00 00 00")}), "message tronqué"},
      {cat({hex("0C"), kZeroState, hex("00")}), "octets en trop dans le message"},
      {cat({hex("02"), kZeroState, repeat(kPictureBytes - 1, 0)}), "message tronqué"},
      {cat({hex("02"), kZeroState, repeat(kPictureBytes + 1, 0)}), "octets en trop dans le message"},
      {cat({hex("02"), repeat(50, 0)}), "message tronqué"},
  };
  for (const auto& c : cases) {
    auto got = decode_message(c.body);
    // Stops the whole test at the first body that is accepted, because error() below needs a
    // failed result.
    ASSERT_FALSE(got) << c.error << " expected, got " << debug_text(*got);
    EXPECT_EQ(got.error().message(), c.error) << "body of " << c.body.size() << " bytes";
    // Errors from nested reads, such as take_optional inside decode_state, must arrive as they
    // were made, with no context added on the way up.
    EXPECT_TRUE(got.error().causes().empty());
  }
}

TEST(Codec, StateBlockAdvancesTheCursorOverItsBytesOnly) {
  // The extra AA stands for whatever follows the block in a larger body. decode_state must succeed
  // despite it and leave it unread.
  const Bytes bytes = cat({kFullState, hex("AA")});
  ByteCursor in(bytes);
  auto s = decode_state(in);
  ASSERT_TRUE(s) << s.error().one_line();
  EXPECT_EQ(*s, full_state());
  EXPECT_EQ(in.position(), kStateBytes);

  // Starts from a buffer that is not empty, to show that encode_state appends, whereas
  // encode_message_into clears first.
  Bytes out = hex("AA");
  encode_state(out, full_state());
  EXPECT_EQ(out, cat({hex("AA"), kFullState}));
}

TEST(Codec, TextForms) {
  State s = full_state();
  // Two digits and a sign, so that the text form is tried on more than the -1 of full_state().
  s.target_hp = -20;
  struct Case {
    Message message;
    const char* text;
  };
  // The second greeting shows which characters of a build name are escaped: quote, backslash, tab,
  // line ends, control characters and the invisible U+00AD and U+200B, while é is kept. The third
  // passes its length to std::string because the constructor would otherwise stop at the zero
  // byte.
  const Case cases[] = {
      {Hello{1, 1, "A"}, R"(Hello { protocol: 1, schema: 1, build: "A" })"},
      {Hello{1, 2, "q\"b\\s\tr\rn\n0\x01"
                   "\x7f é\xc2\xad\xe2\x80\x8b"},
       R"(Hello { protocol: 1, schema: 2, build: "q\"b\\s\tr\rn\n0\u{1}\u{7f} é\u{ad}\u{200b}" })"},
      {Hello{1, 1, std::string("a\0b", 3)}, R"(Hello { protocol: 1, schema: 1, build: "a\0b" })"},
      {Action{18446744073709551615u}, "Action { id: 18446744073709551615 }"},
      {Ack{4}, "Ack { seq: 4 }"},
      {Capture{}, "Capture"},
      {Delta{7, Acked{3, 80}}, "Delta { seq: 7, event: Acked { id: 3, hp: 80 } }"},
      {Delta{7, Acked{3, -5}}, "Delta { seq: 7, event: Acked { id: 3, hp: -5 } }"},
      {Delta{5, Sent{3}}, "Delta { seq: 5, event: Sent(3) }"},
      {Delta{4, Tick{}}, "Delta { seq: 4, event: Tick }"},
      {Input{9}, "Input { id: 9 }"},
      {Commit{41}, "Commit { seq: 41 }"},
      {Standby{}, "Standby"},
      {Abort{}, "Abort"},
      {Retire{}, "Retire"},
      {Snapshot{State{}},
       "Snapshot(State { seq: 0, tick: 0, attack_from: None, pending: None, last_ack: 0, target_hp: None, "
       "results: 0 })"},
      {Snapshot{s},
       "Snapshot(State { seq: 7, tick: 9, attack_from: Some(3), pending: Some(4), last_ack: 2, target_hp: "
       "Some(-20), results: 1 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.message), c.text);

  EXPECT_EQ(debug_text(Event{Sent{3}}), "Sent(3)");
  EXPECT_EQ(debug_text(Event{Acked{1, -1}}), "Acked { id: 1, hp: -1 }");
  EXPECT_EQ(debug_text(full_state()),
            "State { seq: 7, tick: 9, attack_from: Some(3), pending: Some(4), last_ack: 2, target_hp: Some(-1), "
            "results: 1 }");
  // An empty picture prints as "[]", with no separator.
  EXPECT_EQ(debug_text(Frame{State{}, {}}),
            "Frame(Frame { state: State { seq: 0, tick: 0, attack_from: None, pending: None, last_ack: 0, "
            "target_hp: None, results: 0 }, rgba: [] })");
}

TEST(Codec, FrameTextListsEveryPixelByte) {
  Frame f{State{}, Bytes(kPictureBytes)};
  // Gives every pixel the same four bytes, which makes the length of the text predictable.
  // Stepping by 4 relies on the picture size being a multiple of 4.
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
    f.rgba[i] = 24;
    f.rgba[i + 1] = 28;
    f.rgba[i + 2] = 40;
    f.rgba[i + 3] = 255;
  }
  // Changes the first two bytes of the last pixel, so the end of the list can be told from any
  // other place in it; its 40 and 255 stay.
  f.rgba[kPictureBytes - 4] = 0;
  f.rgba[kPictureBytes - 3] = 7;
  const std::string text = debug_text(f);
  const std::string head =
      "Frame(Frame { state: State { seq: 0, tick: 0, attack_from: None, pending: None, last_ack: 0, "
      "target_hp: None, results: 0 }, rgba: [24, 28, 40, 255, 24, ";
  // Begins with the last byte of the pixel before, so the separator between the two pixels is
  // covered as well.
  const std::string tail = ", 255, 0, 7, 40, 255] })";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Keeps the subtraction below from wrapping around if the text is too short.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // 16383 pixels of "24, 28, 40, 255, " (17 characters), then "0, 7, 40, 255".
  const std::size_t list = 16383 * 17 + 13;
  // head already includes the first five numbers of the list, 21 characters that are counted in
  // list too, so they are taken off here.
  const std::size_t frame_head = head.size() - std::string("24, 28, 40, 255, 24, ").size();
  // The two ends were compared literally; the total length then shows that no byte in between was
  // skipped or printed twice.
  EXPECT_EQ(text.size(), frame_head + list + std::string("] })").size());
}

}  // namespace
}  // namespace talo
