/*
 * Checks the renderer in two independent ways: chosen pixels at the edges of each shape, with
 * their colours written out by hand, and whole pictures compared with a slow model that decides
 * one pixel at a time. The second test also draws into a caller's buffer and draws each state
 * twice. The model states the drawing rules again, so a deliberate change to the picture has to be
 * carried into the model and the probe tables as well.
 */
#include "talo-engine/renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "talo-session/protocol/codec.h"

namespace talo {
namespace {

using Colour = std::array<std::uint8_t, 4>;

const Colour kProjectile = {255, 90, 40, 255};
const Colour kBarFilled = {80, 200, 90, 255};
const Colour kBarEmpty = {70, 30, 35, 255};
const Colour kMarker = {230, 230, 230, 255};
const Colour kDisc = {170, 60, 70, 255};
const Colour kRing = {240, 190, 60, 255};
const Colour kBackground = {24, 28, 40, 255};

// Rows follow one another, 128 pixels of 4 bytes each, so (127, 127) starts at byte 65532. Both
// coordinates must be from 0 to 127: nothing checks them here.
Colour pixel(const Bytes& rgba, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// The rule list read literally, one pixel at a time: the first rule that matches wins.
Colour reference_pixel(const State& s, int x, int y) {
  if (s.attack_from) {
    // The unsigned subtraction wraps, so an attack begun just before 2^32 keeps a small age: tick
    // 3 from 0xFFFFFFF0 gives 19, and p = 19 × 64 / 120 = 10, rounded down.
    const std::uint32_t p = static_cast<std::uint32_t>((s.tick - *s.attack_from) * 64u) / 120u;
    const std::uint32_t dx = static_cast<std::uint32_t>(x) - p;
    const std::uint32_t dy = static_cast<std::uint32_t>(y) - 64u;
    // The wrapped sum is read as signed, so one from 2^31 up to 2^32 − 1 is negative and counts as
    // a hit. At p 46341, column 0 gives at least 2147488281 and is coloured, while column 1 starts
    // from 46340² = 2147395600 and is not.
    if (static_cast<std::int32_t>(dx * dx + dy * dy) < 17) return kProjectile;
  }
  if (y >= 110 && y <= 115 && x >= 14 && x <= 113) {
    // `end` is the first empty column, one column a point: 50 gives 64, so 14 to 63 are filled. An
    // absent value fills the bar, whereas 0 empties it.
    const int end = !s.target_hp ? 114 : 14 + (*s.target_hp < 0 ? 0 : *s.target_hp > 100 ? 100 : *s.target_hp);
    return x < end ? kBarFilled : kBarEmpty;
  }
  // What counts is that a value is present, not which: the "pending" case holds 0 and still
  // expects the marker.
  if (s.pending && y >= 6 && y <= 11 && x >= 58 && x <= 69) return kMarker;
  const int r2 = (x - 64) * (x - 64) + (y - 64) * (y - 64);
  // Squared distances avoid any root: 144 = 12² is the last one inside the disc, and the ring
  // takes 26² to 30², both included.
  if (r2 < 145) return kDisc;
  if (r2 >= 676 && r2 <= 900) return kRing;
  return kBackground;
}

// The braces follow State's field order: tick second, attack_from third, target_hp sixth.
State with_attack(std::uint32_t tick, std::uint32_t from) { return State{0, tick, from, {}, 0, {}, 0}; }
State with_hp(std::int32_t hp) { return State{0, 0, {}, {}, 0, hp, 0}; }

struct Probe {
  int x, y;
  Colour colour;
};

TEST(Renderer, DrawsTheBoundaryPixelsOfEachRule) {
  struct Case {
    const char* name;
    State state;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"first state",
       State{},
       {{0, 0, kBackground},  {127, 127, kBackground}, {64, 64, kDisc},        {64, 52, kDisc},
        {64, 51, kBackground}, {64, 38, kRing},        {64, 34, kRing},        {64, 39, kBackground},
        {64, 33, kBackground}, {14, 110, kBarFilled},  {113, 115, kBarFilled}, {13, 110, kBackground},
        {114, 110, kBackground}, {14, 109, kBackground}, {14, 116, kBackground}, {58, 6, kBackground}}},
      {"hp 50", with_hp(50), {{14, 110, kBarFilled}, {63, 112, kBarFilled}, {64, 112, kBarEmpty}, {113, 115, kBarEmpty}}},
      {"hp 100", with_hp(100), {{113, 110, kBarFilled}}},
      {"hp 250", with_hp(250), {{113, 110, kBarFilled}}},
      {"hp 1", with_hp(1), {{14, 110, kBarFilled}, {15, 110, kBarEmpty}}},
      {"hp 0", with_hp(0), {{14, 110, kBarEmpty}, {113, 115, kBarEmpty}}},
      {"hp -20", with_hp(-20), {{14, 110, kBarEmpty}}},
      {"pending",
       State{0, 0, {}, 0, 0, {}, 0},
       {{58, 6, kMarker}, {69, 11, kMarker}, {57, 6, kBackground}, {70, 6, kBackground}, {58, 5, kBackground},
        {58, 12, kBackground}}},
      {"projectile at p 0",
       with_attack(7, 7),
       {{0, 64, kProjectile}, {4, 64, kProjectile}, {5, 64, kBackground}, {0, 60, kProjectile}, {0, 68, kProjectile},
        {0, 59, kBackground}, {0, 69, kBackground}, {2, 61, kProjectile}, {3, 61, kBackground}}},
      {"projectile rounds down", with_attack(9, 7), {{5, 64, kProjectile}, {6, 64, kBackground}}},
      {"projectile at p 63",
       with_attack(200, 81),
       {{63, 64, kProjectile}, {67, 64, kProjectile}, {68, 64, kDisc}, {59, 64, kProjectile}, {58, 64, kDisc},
        {63, 60, kProjectile}, {63, 59, kDisc}}},
      {"projectile over the ring",
       with_attack(68, 0),
       {{36, 64, kProjectile}, {32, 64, kProjectile}, {31, 64, kBackground}, {40, 64, kProjectile},
        {41, 64, kBackground}, {36, 69, kRing}}},
  };
  for (const auto& c : cases) {
    const Bytes rgba = render_frame(c.state);
    ASSERT_EQ(rgba.size(), kPictureBytes);
    for (const auto& p : c.probes) {
      EXPECT_EQ(pixel(rgba, p.x, p.y), p.colour) << c.name << " at (" << p.x << ", " << p.y << ")";
    }
  }
}

// Every pixel of every picture against the literal rule list, including states no journal
// produces, whose projectile column is large enough for the wrapping sum to matter.
TEST(Renderer, MatchesTheRuleListOnEveryPixel) {
  const State states[] = {
      State{},
      State{9, 300, 250, 4, 3, 50, 1},
      State{1, 3, 0xFFFFFFF0u, 8, 0, -7, 2},
      with_attack(4, 5),             // d wraps to 2^32 − 1: p is 35791393
      with_attack(100000, 0),        // p 53333
      with_attack(24000, 0),         // p 12800: out of the picture, no wrap
      with_attack(86250, 0),         // p 46000
      with_attack(86890, 0),         // p 46341: the square of column 0 passes 2^31
  };
  for (const auto& s : states) {
    const Bytes rgba = render_frame(s);
    // No colour above has a component of 0xAB (171), so a byte the renderer left unwritten would
    // show in the comparison.
    Bytes into(kPictureBytes, 0xAB);
    render_frame_into(std::span<std::uint8_t, kPictureBytes>(into.data(), kPictureBytes), s);
    EXPECT_EQ(into, rgba) << debug_text(s);
    int wrong = 0;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        // Each differing pixel is counted, but the first three alone are reported, to keep a
        // failure readable.
        if (pixel(rgba, x, y) != reference_pixel(s, x, y) && ++wrong <= 3) {
          ADD_FAILURE() << debug_text(s) << " at (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << debug_text(s);
    EXPECT_EQ(render_frame(s), rgba);
  }
}

}  // namespace
}  // namespace talo
