#include "talo-host/report.h"

#include <chrono>
#include <cstdio>

#include "base/coding.h"
#include "base/format.h"
#include "base/text.h"

namespace talo {

namespace {

// Milliseconds of a duration as seconds plus nanoseconds in a double, times 1000.
double milliseconds(Clock::duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

}  // namespace

std::string report_text(const SessionReport& r) {
  std::string out;
  for (const auto& entry : r.log) {
    std::string ms = format_text("{}", entry.ms);
    if (ms.size() < 6) out.append(6 - ms.size(), ' ');
    out += ms;
    out += " ms  ";
    out += entry.text;
    out += '\n';
  }

  out += "moteur_actif=" + r.moteur_actif + "\n";
  out += "actions=";
  for (std::size_t i = 0; i < r.actions.size(); ++i) {
    if (i) out += ',';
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
  out += format_text("pixels_differents_a_K={}\n", r.pixels_differents_a_K);
  out += "preparation_ms=" + fixed(milliseconds(r.preparation_ms), 1) + "\n";
  out += format_text("bascule_us={}\n", std::chrono::duration_cast<std::chrono::microseconds>(r.bascule_us).count());
  out += "ecart_images_releve_ms=" + fixed(milliseconds(r.ecart_images_releve_ms), 2) + "\n";
  out += "ecart_images_max_ms=" + fixed(milliseconds(r.ecart_images_max_ms), 2) + "\n";
  out += "panne=" + (r.panne ? *r.panne : std::string("aucune")) + "\n";
  out += "sorties=[";
  for (std::size_t i = 0; i < r.sorties.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    append_quoted(out, r.sorties[i].first);
    out += ", ";
    append_quoted(out, r.sorties[i].second);
    out += ')';
  }
  out += "]\n";
  return out;
}

Status print_report(const SessionReport& report, Writer& out) {
  const std::string text = report_text(report);
  auto written = write_all(out, text_bytes(text));
  if (!written) return Error("impossible d'écrire le rapport", std::move(written).error());
  return {};
}

}  // namespace talo
