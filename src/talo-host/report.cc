/*
 * Turns a session's report into text and hands it to a writer. The log comes first, less the lines
 * the caller has already written, then the session's own figures and lists, the worst handover
 * figures and, where the report asks for it, the count of handovers. The text depends on the
 * report and the printed count alone and is built whole before the first write. The tests compare
 * it character by character, so the order of lines, the separators and the number of decimals are
 * all part of the format.
 */
#include "talo-host/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/coding.h"
#include "base/format.h"
#include "base/text.h"

namespace talo {

namespace {

// Milliseconds of a duration as seconds plus nanoseconds in a double, times 1000.
double milliseconds(Clock::duration d) {
  // Whole seconds are taken off first, so the nanoseconds hold just the part below one second:
  // 16,006,000 ns gives 0 s and 0.016006, hence 16.006.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// Rounds rather than cuts: 16.006 with 2 digits gives "16.01". A text longer than the buffer would
// be shortened, not written past its end.
std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

// The handover figures of the summary: the worst of every handover's.
struct WorstHandover {
  std::uint64_t pixels_differents_a_K = 0;
  Clock::duration preparation_ms{};
  Clock::duration bascule_us{};
  Clock::duration ecart_images_releve_ms{};
};

// Each maximum is taken on its own, so the four figures may come from different handovers, failed
// and unfinished ones included. Without records they stay zero.
WorstHandover worst_of(const std::vector<HandoverRecord>& records) {
  WorstHandover worst;
  for (const HandoverRecord& r : records) {
    worst.pixels_differents_a_K = std::max(worst.pixels_differents_a_K, r.pixels_differents_a_K);
    worst.preparation_ms = std::max(worst.preparation_ms, r.preparation_ms);
    worst.bascule_us = std::max(worst.bascule_us, r.bascule_us);
    worst.ecart_images_releve_ms = std::max(worst.ecart_images_releve_ms, r.ecart_images_releve_ms);
  }
  return worst;
}

// "releves=4/5 echouees=3": handovers completed over handovers started, then the numbers of
// those abandoned or rolled back ("aucune" without one).
std::string handovers_line(const std::vector<HandoverRecord>& records) {
  std::size_t completed = 0;
  std::string failed;
  for (const HandoverRecord& r : records) {
    // A handover still under way counts in the total alone: one completed and one under way give
    // "releves=1/2 echouees=aucune".
    if (r.outcome == HandoverOutcome::Completed) ++completed;
    if (!r.failed()) continue;
    if (!failed.empty()) failed += ',';
    failed += format_text("{}", r.number);
  }
  return format_text("releves={}/{} echouees={}\n", completed, records.size(), failed.empty() ? "aucune" : failed);
}

}  // namespace

std::string log_line_text(const LogEntry& entry) {
  std::string out;
  std::string ms = format_text("{}", entry.ms);
  // The sizes are unsigned, so the test keeps 6 - size from wrapping for longer times: 1234567 is
  // written whole and pushes its line out of alignment.
  if (ms.size() < 6) out.append(6 - ms.size(), ' ');
  out += ms;
  out += " ms  ";
  out += entry.text;
  out += '\n';
  return out;
}

std::string report_text(const SessionReport& r, std::size_t printed) {
  std::string out;
  for (std::size_t i = std::min(printed, r.log.size()); i < r.log.size(); ++i) out += log_line_text(r.log[i]);

  out += "moteur_actif=" + r.moteur_actif + "\n";
  out += "actions=";
  for (std::size_t i = 0; i < r.actions.size(); ++i) {
    if (i) out += ',';
    // The pair is written in reverse: {"A", 1} becomes "1:A".
    out += format_text("{}:{}", r.actions[i].second, r.actions[i].first);
  }
  out += "\nacquittements=[";
  for (std::size_t i = 0; i < r.acquittements.size(); ++i) {
    if (i) out += ", ";
    out += format_text("({}, {})", r.acquittements[i].first, r.acquittements[i].second);
  }
  out += "]\n";
  out += format_text("connexions={}\n", r.connexions);
  const auto& hp = r.shown_state.target_hp;
  out += format_text("resultats_affiches={} pv_cible={}\n", r.shown_state.results,
                     hp ? format_text("Some({})", *hp) : std::string("None"));
  out += format_text("images_A={} images_B={}\n", r.images_A, r.images_B);
  const WorstHandover worst = worst_of(r.releves);
  out += format_text("pixels_differents_a_K={}\n", worst.pixels_differents_a_K);
  out += "preparation_ms=" + fixed(milliseconds(worst.preparation_ms), 1) + "\n";
  // Whole microseconds, cut and not rounded, unlike the millisecond figures: 1,234,560 ns gives
  // 1234.
  out += format_text("bascule_us={}\n",
                     std::chrono::duration_cast<std::chrono::microseconds>(worst.bascule_us).count());
  out += "ecart_images_releve_ms=" + fixed(milliseconds(worst.ecart_images_releve_ms), 2) + "\n";
  out += "ecart_images_max_ms=" + fixed(milliseconds(r.ecart_images_max_ms), 2) + "\n";
  out += "panne=" + (r.panne ? *r.panne : std::string("aucune")) + "\n";
  out += "sorties=[";
  for (std::size_t i = 0; i < r.sorties.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    // Quoting escapes quotes, backslashes and control characters, so a newline in an exit text
    // cannot split this line.
    append_quoted(out, r.sorties[i].first);
    out += ", ";
    append_quoted(out, r.sorties[i].second);
    out += ')';
  }
  out += "]\n";
  // Stays last: the handover tests read the count from the final line of the output.
  if (r.counts_handovers) out += handovers_line(r.releves);
  return out;
}

Status print_report(const SessionReport& report, Writer& out, std::size_t printed) {
  const std::string text = report_text(report, printed);
  auto written = write_all(out, text_bytes(text));
  if (!written) return Error("impossible d'écrire le rapport", std::move(written).error());
  return {};
}

}  // namespace talo
