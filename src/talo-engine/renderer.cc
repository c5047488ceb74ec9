#include "talo-engine/renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "talo-engine/combat_state.h"

namespace talo {

namespace {

using Colour = std::array<std::uint8_t, 4>;

constexpr Colour kProjectile = {255, 90, 40, 255};
constexpr Colour kBarFilled = {80, 200, 90, 255};
constexpr Colour kBarEmpty = {70, 30, 35, 255};
constexpr Colour kMarker = {230, 230, 230, 255};
constexpr Colour kDisc = {170, 60, 70, 255};
constexpr Colour kRing = {240, 190, 60, 255};
constexpr Colour kBackground = {24, 28, 40, 255};

constexpr int kSide = static_cast<int>(kPictureSide);
constexpr int kCentre = 64;

// The hit-point bar: rows 110 to 115, columns 14 to 113.
constexpr int kBarTop = 110, kBarBottom = 115, kBarLeft = 14, kBarRight = 113;
// The pending marker: rows 6 to 11, columns 58 to 69.
constexpr int kMarkerTop = 6, kMarkerBottom = 11, kMarkerLeft = 58, kMarkerRight = 69;
// The projectile is a disc of radius 4 around (p, 64).
constexpr int kProjectileReach = 4;
// Up to this column |x − p|² + (y − 64)² stays below 2^31, so the wrapping sum of the rule is
// the true one and only the pixels within kProjectileReach of (p, 64) can match.
constexpr std::uint32_t kNoWrapColumn = 46000;

using Picture = std::array<std::uint8_t, kPictureBytes>;

void put(std::uint8_t* rgba, int x, int y, const Colour& c) {
  std::memcpy(rgba + (static_cast<std::size_t>(y) * kPictureSide + static_cast<std::size_t>(x)) * 4, c.data(), 4);
}

// Disc, ring and background: the part of every picture that does not depend on the state.
const Picture& backdrop() {
  static const Picture picture = [] {
    Picture p;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int r2 = (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre);
        put(p.data(), x, y, r2 < 145 ? kDisc : (r2 >= 676 && r2 <= 900) ? kRing : kBackground);
      }
    }
    return p;
  }();
  return picture;
}

void fill_rect(std::uint8_t* rgba, int left, int right, int top, int bottom, const Colour& c) {
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) put(rgba, x, y, c);
  }
}

// Bar end: 114 without a known target, else 14 plus the hit points clamped to 0..100.
int bar_end(const State& s) {
  if (!s.target_hp) return kBarRight + 1;
  return kBarLeft + std::clamp(*s.target_hp, 0, 100);
}

// The projectile rule as stated: a wrapping 32-bit sum read as a signed number.
bool in_projectile(std::uint32_t p, int x, int y) {
  const std::uint32_t dx = static_cast<std::uint32_t>(x) - p;
  const std::uint32_t dy = static_cast<std::uint32_t>(y - kCentre);
  return static_cast<std::int32_t>(dx * dx + dy * dy) < 17;
}

void draw_projectile(std::uint8_t* rgba, std::uint32_t p) {
  int left = 0, right = kSide - 1, top = 0, bottom = kSide - 1;
  if (p <= kNoWrapColumn) {
    const int column = static_cast<int>(p);
    left = std::max(0, column - kProjectileReach);
    right = std::min(kSide - 1, column + kProjectileReach);
    top = kCentre - kProjectileReach;
    bottom = kCentre + kProjectileReach;
  }
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      if (in_projectile(p, x, y)) put(rgba, x, y, kProjectile);
    }
  }
}

// Draws over the backdrop the layers that depend on the state, from the lowest rule to the
// highest, each over the ones below it.
void draw_state(std::uint8_t* rgba, const State& state) {
  if (state.pending) fill_rect(rgba, kMarkerLeft, kMarkerRight, kMarkerTop, kMarkerBottom, kMarker);
  const int end = bar_end(state);
  fill_rect(rgba, kBarLeft, end - 1, kBarTop, kBarBottom, kBarFilled);
  fill_rect(rgba, end, kBarRight, kBarTop, kBarBottom, kBarEmpty);
  if (state.attack_from) {
    const std::uint32_t d = state.tick - *state.attack_from;
    draw_projectile(rgba, d * 64u / ATTACK_TICKS);
  }
}

}  // namespace

void render_frame_into(std::span<std::uint8_t, kPictureBytes> rgba, const State& state) {
  std::memcpy(rgba.data(), backdrop().data(), kPictureBytes);
  draw_state(rgba.data(), state);
}

Bytes render_frame(const State& state) {
  const Picture& base = backdrop();
  Bytes rgba(base.begin(), base.end());
  draw_state(rgba.data(), state);
  return rgba;
}

}  // namespace talo
