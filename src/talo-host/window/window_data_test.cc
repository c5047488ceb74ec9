#include "talo-host/window/window_data.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "talo-session/protocol/message.h"

namespace talo {
namespace {

using platform::DrawOp;
using platform::TextItem;

std::vector<std::uint8_t> picture_of(std::uint8_t seed) {
  std::vector<std::uint8_t> rgba(kPictureBytes);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(seed + i * 7);
  return rgba;
}

struct WindowDataTest : ::testing::Test {
  WindowDataTest() { open({}); }

  // A new window state with `keys`, and a new channel for what it sends.
  void open(WindowKeys keys) {
    auto [tx, rx] = unbounded_channel<WindowInput>();
    clicks = std::move(rx);
    data.emplace(slot, std::move(tx), keys);
  }

  static std::string footer(const WindowData& d) {
    std::vector<DrawOp> ops;
    d.decoration({720, 740}, 96, ops);
    return std::string(std::get<TextItem>(ops.back()).text);
  }
  std::string footer() const { return footer(*data); }
  // What the window has sent so far, in order.
  std::string received() {
    std::string names;
    while (auto input = clicks.try_recv()) {
      if (!names.empty()) names += ' ';
      names += std::holds_alternative<Click>(*input) ? "Click" : "HandoverKey";
    }
    return names;
  }
  std::string placeholder() const {
    std::vector<DrawOp> ops;
    data->placeholder({104, 126, 616, 638}, 96, ops);
    return std::string(std::get<TextItem>(ops.back()).text);
  }

  FrameSlot slot;
  Receiver<WindowInput> clicks;
  std::optional<WindowData> data;
};

// A frame is converted once, when taken: in the relay's buffer itself, or straight into the place
// the window gives (its shared memory), and later paints get the same pixels without a copy.
TEST_F(WindowDataTest, TakesTheFrameOnceAndTurnsItIntoBgraInPlaceOrWhereTheWindowSays) {
  EXPECT_EQ(data->take_frame().bgra, nullptr);
  std::vector<std::uint8_t> place(platform::kWindowFrameBytes);
  struct Case {
    const char* name;
    std::uint8_t* into;  // null: take_frame()
  };
  const Case cases[] = {{"in place", nullptr}, {"into the window's place", place.data()}};
  std::uint64_t seq = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> rgba = picture_of(static_cast<std::uint8_t>(seq));
    slot.pending = ShownPicture(seq, rgba);
    const std::uint8_t* storage = slot.pending->rgba.data();
    const platform::ShownFrame first = c.into != nullptr ? data->take_frame_into(c.into) : data->take_frame();
    EXPECT_FALSE(slot.pending.has_value());
    EXPECT_TRUE(first.fresh);
    EXPECT_EQ(first.seq, seq);
    EXPECT_EQ(first.bgra, c.into != nullptr ? c.into : storage);  // not a copy of either
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      ASSERT_EQ(first.bgra[i], rgba[i + 2]) << i;
      ASSERT_EQ(first.bgra[i + 1], rgba[i + 1]) << i;
      ASSERT_EQ(first.bgra[i + 2], rgba[i]) << i;
      ASSERT_EQ(first.bgra[i + 3], rgba[i + 3]) << i;
    }

    // Later paints show the same frame without converting it again, whichever way they ask.
    for (const platform::ShownFrame again : {data->take_frame(), data->take_frame_into(place.data())}) {
      EXPECT_FALSE(again.fresh);
      EXPECT_EQ(again.seq, seq);
      EXPECT_EQ(again.bgra, first.bgra);
      EXPECT_EQ(again.bgra[0], rgba[2]);
    }
    ++seq;
  }
  EXPECT_EQ(data->frames_taken(), 2u);
}

// The four states of the window: what the picture area and the footer show.
TEST_F(WindowDataTest, StatesAndTexts) {
  EXPECT_EQ(placeholder(), "En attente de la première image");
  EXPECT_EQ(footer(), "Cliquez pour envoyer une action");

  data->stream_ended();
  EXPECT_EQ(placeholder(), "Aucune image reçue");
  EXPECT_EQ(footer(), "Flux d'images terminé · vous pouvez fermer la fenêtre");

  // With frames the footer tells the same; once the stream has ended the last frame stays shown,
  // as it was, and the footer tells that the stream ended.
  WindowData with_frames(slot, Sender<WindowInput>());
  const std::vector<std::uint8_t> rgba = picture_of(2);
  slot.pending = rgba;
  const platform::ShownFrame last = with_frames.take_frame();
  ASSERT_TRUE(last.fresh);
  EXPECT_EQ(footer(with_frames), "Cliquez pour envoyer une action");
  with_frames.stream_ended();
  EXPECT_TRUE(with_frames.ended());
  EXPECT_EQ(footer(with_frames), "Flux d'images terminé · vous pouvez fermer la fenêtre");
  const platform::ShownFrame kept = with_frames.take_frame();
  EXPECT_FALSE(kept.fresh);
  ASSERT_EQ(kept.bgra, last.bgra);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(kept.bgra[i], rgba[i + 2]) << i;
    ASSERT_EQ(kept.bgra[i + 2], rgba[i]) << i;
  }
}

TEST_F(WindowDataTest, EachClickIsOneEventAndInputsAfterTheSessionAreDropped) {
  for (const bool handover_key : {false, true}) {
    SCOPED_TRACE(handover_key ? "with the handover key" : "without the handover key");
    open({.handover_key = handover_key});
    data->clicked();
    data->clicked();
    EXPECT_EQ(received(), "Click Click");

    // With the session's receiver gone, a click or a key has nowhere to go: the window drops it
    // and goes on as it was, taking frames and telling that they flow.
    const std::string flowing = footer();
    clicks.reset();
    data->clicked();
    data->key_typed(U'r');
    slot.pending = picture_of(3);
    const platform::ShownFrame next = data->take_frame();
    EXPECT_TRUE(next.fresh);
    EXPECT_EQ(next.bgra[0], picture_of(3)[2]);
    EXPECT_FALSE(data->ended());
    EXPECT_EQ(footer(), flowing);
  }
}

// Only R, in either case, asks for a handover, and only where the window takes the key; what a
// key sends comes in its place among the clicks.
TEST_F(WindowDataTest, TheHandoverKeyIsROrRWhereTheWindowTakesIt) {
  struct Case {
    char32_t typed;
    bool handover;  // where the window takes the key
  };
  const Case cases[] = {
      {U'r', true},        {U'R', true},  {U'x', false}, {U' ', false},
      {U'\x12', false},    // Control and R
      {U'\u0159', false},  // r with a caron
      {U'\uFF32', false},  // the full-width R
  };
  for (const bool handover_key : {false, true}) {
    open({.handover_key = handover_key});
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.typed)
                                        << (handover_key ? " with" : " without") << " the handover key");
      data->clicked();
      data->key_typed(c.typed);
      data->key_typed(c.typed);
      data->clicked();
      EXPECT_EQ(received(), handover_key && c.handover ? "Click HandoverKey HandoverKey Click" : "Click Click");
    }
  }
}

// While frames flow the footer tells of the handover key where the window takes it; once the
// stream has ended it tells only that. The texts are pinned byte for byte: the middle dot is
// U+00B7, the accents precomposed.
TEST_F(WindowDataTest, FooterTellsOfTheHandoverKeyWhileFramesFlow) {
  struct Case {
    bool handover_key;
    const char* flowing;
  };
  const Case cases[] = {
      {false, "Cliquez pour envoyer une action"},
      {true, "Cliquez pour une action \xC2\xB7 R pour une rel\xC3\xA8ve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flowing);
    open({.handover_key = c.handover_key});
    EXPECT_EQ(footer(), c.flowing);
    slot.pending = picture_of(4);
    ASSERT_TRUE(data->take_frame().fresh);
    EXPECT_EQ(footer(), c.flowing);
    data->stream_ended();
    EXPECT_EQ(footer(), "Flux d'images termin\xC3\xA9 \xC2\xB7 vous pouvez fermer la fen\xC3\xAAtre");
    EXPECT_EQ(placeholder(), "Aucune image re\xC3\xA7ue");
  }
}

}  // namespace
}  // namespace talo
