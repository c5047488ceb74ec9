#include "chaos/session_outcome.h"

#include <array>
#include <sstream>

#include "base/format.h"

namespace talo::chaos {
namespace {

// The errors that end a scenario session, from engine supervision, the actions and the
// attack submission. Package verification errors are left out: the packages of a chaos
// session are sealed by the run itself, so they never fail it.
constexpr std::array<const char*, 15> kSessionErrors = {
    "A ne répond pas",
    "A a échoué au démarrage",
    "moteur incompatible : {}",
    "hôte fermé",
    "retour arrière impossible, resynchronisation nécessaire",
    "moteur actif {} perdu",
    "les deux moteurs sont tombés",
    "scénario trop long, phase {}",
    "connexion fermée",
    "envoi de l'attaque",
    "attente de l'acquittement",
    "attaque {} refusée par les règles du combat",
    "attaque {} non validée, autorité indisponible",
    "moteur {} saturé ou fermé : {}",
    "moteur fermé",
};

bool matches(std::string_view text, std::string_view pattern) {
  const auto hole = pattern.find("{}");
  if (hole == std::string_view::npos) return text == pattern;
  const auto head = pattern.substr(0, hole);
  if (!text.starts_with(head)) return false;
  const auto rest = pattern.substr(hole + 2);
  const auto next = rest.find("{}");
  const auto literal = rest.substr(0, next);
  if (next == std::string_view::npos) return text.size() > head.size() + literal.size() && text.ends_with(literal);
  const auto at = text.find(literal, head.size() + 1);
  return at != std::string_view::npos && matches(text.substr(at + literal.size()), rest.substr(literal.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> value_of(const std::vector<std::string>& lines, const std::string& key) {
  for (const auto& line : lines)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return std::nullopt;
}

// A short form of an error text for the table: the text before its first detail.
std::string short_text(std::string text) {
  for (const char* cut : {" : Hello", " : Frame", " : Action", " : Ack", " : Snapshot", " : Delta", " {", "("}) {
    if (const auto at = text.find(cut); at != std::string::npos && at > 0) text.resize(at);
  }
  if (text.size() > 70) text.resize(70);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The host's report: "Error: " and the message, then optionally "Caused by:" and the causes.
struct Report {
  std::string message;
  std::string first_cause;
};

std::optional<Report> last_report(const std::string& err) {
  const auto lines = lines_of(err);
  std::optional<Report> report;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("Error: ")) continue;
    report = Report{lines[i].substr(7), ""};
    if (i + 3 < lines.size() && lines[i + 1].empty() && lines[i + 2] == "Caused by:") {
      std::string cause = lines[i + 3];
      const auto start = cause.find_first_not_of(' ');
      cause = start == std::string::npos ? "" : cause.substr(start);
      if (const auto colon = cause.find(": "); colon != std::string::npos &&
                                               cause.find_first_not_of("0123456789") == colon)
        cause = cause.substr(colon + 2);
      report->first_cause = cause;
    }
  }
  return report;
}

void add(std::string& anomaly, const std::string& what) {
  if (!anomaly.empty()) anomaly += "; ";
  anomaly += what;
}

Verdict judge_exit(const SessionRun& run) {
  Verdict v;
  if (run.hung) {
    v.outcome = "hang";
    v.anomaly = "hang: still running after 30 s";
    return v;
  }
  if (run.signal && run.sent_signal != 0 && *run.signal == run.sent_signal) {
    v.outcome = "ended by " + run.sent_signal_name;
    if (!run.running_at_signal.empty()) v.outcome += " with " + run.running_at_signal + " running";
    return v;
  }
  if (run.signal) {
    v.outcome = format_text("killed by signal {}", *run.signal);
    v.anomaly = "host crashed: " + v.outcome;
    return v;
  }
  if (run.exit_code == 0) {
    const auto lines = lines_of(run.out);
    const auto actions = value_of(lines, "actions");
    const auto acks = value_of(lines, "acquittements");
    const auto active = value_of(lines, "moteur_actif").value_or("?");
    v.completed = true;
    v.outcome = "completed on " + active;
    if (value_of(lines, "panne").value_or("aucune") != "aucune") v.outcome += " after a fault";
    // Each action is "id:engine"; the scenario's two must appear once each, in order.
    std::vector<std::string> ids;
    if (actions) {
      std::istringstream list(*actions);
      for (std::string entry; std::getline(list, entry, ',');) ids.push_back(entry.substr(0, entry.find(':')));
    }
    if (ids != std::vector<std::string>{"1", "2"})
      add(v.anomaly, "actions lost or repeated: actions=" + actions.value_or("<absent>"));
    if (acks != "[(1, 90), (1, 90), (2, 80)]")
      add(v.anomaly, "wrong acknowledgements: acquittements=" + acks.value_or("<absent>"));
    return v;
  }
  if (run.exit_code == 1) {
    const auto report = last_report(run.err);
    if (!report) {
      v.outcome = "status 1 without a report";
      v.anomaly = v.outcome;
      return v;
    }
    v.outcome = short_text(report->message);
    if (!report->first_cause.empty()) v.outcome += " <- " + short_text(report->first_cause);
    if (!documented_session_error(report->message)) v.anomaly = "undocumented error: " + report->message;
    return v;
  }
  v.outcome = format_text("exit status {}", run.exit_code.value_or(-1));
  v.anomaly = v.outcome;
  return v;
}

}  // namespace

bool documented_session_error(const std::string& message) {
  for (const char* pattern : kSessionErrors)
    if (matches(message, pattern)) return true;
  return false;
}

Verdict judge(const SessionRun& run) {
  Verdict v = judge_exit(run);
  // A documented error is only acceptable when a fault was injected.
  const bool ended_by_driver = run.signal && run.sent_signal != 0 && *run.signal == run.sent_signal;
  if (v.anomaly.empty() && !v.completed && !ended_by_driver && !run.a.fired && !run.b.fired) {
    v.anomaly = "failed without any fault";
  }
  if (!run.hung && run.elapsed > kSessionLimit + kStopMargin) {
    add(v.anomaly, format_text("took {} ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count()));
  }
  if (run.no_window) add(v.anomaly, "no window appeared");
  for (const auto& process : run.left) add(v.anomaly, "left 100 ms after the host's end: " + process);
  if (!run.a.leak.empty()) add(v.anomaly, "descriptors leaked into A: " + run.a.leak);
  if (!run.b.leak.empty()) add(v.anomaly, "descriptors leaked into B: " + run.b.leak);
  return v;
}

}  // namespace talo::chaos
