/*
 * Keeps running figures of paint times and display gaps without storing the samples, and formats
 * them as text with times in milliseconds.
 */
#include "talo-host/window/window_stats.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace talo {

namespace {

// std::to_chars ignores the locale, so the decimal separator is a point, as the JSON members need.
std::string milliseconds(double ms) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, 3);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

void PaintStats::add(std::chrono::steady_clock::duration took) {
  ++count;
  total += took;
  max = std::max(max, took);
}

void DisplayStats::add(std::chrono::steady_clock::time_point at) {
  ++count;
  // The first frame has no predecessor and only sets `last`; a gap is measured from the second on.
  if (last) max_gap = std::max(max_gap, at - *last);
  last = at;
}

std::string display_stats_args(std::uint64_t frames_taken, const DisplayStats& display) {
  using Ms = std::chrono::duration<double, std::milli>;
  return format_text("\"images_prises\": {}, \"images_au_serveur\": {}, \"ecart_serveur_max_ms\": {}", frames_taken,
                     display.count, milliseconds(Ms(display.max_gap).count()));
}

std::string window_stats_line(const FrameCounters& frames, const PaintStats& paints) {
  using Ms = std::chrono::duration<double, std::milli>;
  // A divisor of at least 1 gives a mean of 0 without paints, instead of 0/0, which would print as
  // a NaN.
  const double mean = Ms(paints.total).count() / static_cast<double>(std::max<std::uint64_t>(paints.count, 1));
  return format_text("[fenêtre] images reçues={} remplacées={} rejetées={} | soumissions GDI={} moyenne={} ms max={} ms",
                     frames.received, frames.replaced, frames.rejected, paints.count, milliseconds(mean),
                     milliseconds(Ms(paints.max).count()));
}

}  // namespace talo
