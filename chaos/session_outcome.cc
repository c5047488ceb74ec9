#include "chaos/session_outcome.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <string_view>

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

// The built-in scenario of N handovers: input k before handover k, as far as the authority's
// six attacks go, then input N+1 if there is one.
constexpr std::uint32_t kScenarioInputs = 6;

std::uint32_t scenario_actions(std::uint32_t handovers) { return std::min(handovers + 1, kScenarioInputs); }

// What the authority journals for them: attack k leaves the target 100 − 10k hit points, and
// each attack made before a handover is submitted once more on the new engine's behalf, which
// the authority answers from its journal; the last input's attack, after the last handover, once.
std::string expected_acknowledgements(std::uint32_t handovers) {
  std::string text = "[";
  for (std::uint32_t id = 1; id <= scenario_actions(handovers); ++id) {
    const int hp = 100 - 10 * static_cast<int>(id);
    for (int times = id <= handovers ? 2 : 1; times > 0; --times) {
      text += format_text("{}({}, {})", text.size() > 1 ? ", " : "", id, hp);
    }
  }
  return text + "]";
}

std::optional<std::uint32_t> number_of(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The summary's last line in a session of several handovers, "releves=C/A echouees=LIST":
// C completed of A started, and the numbers of those abandoned or rolled back ("aucune").
struct HandoverCount {
  std::uint32_t completed = 0;
  std::uint32_t started = 0;
  std::vector<std::uint32_t> failed;
};

// Nothing when the line does not read so, or its failed handovers are not numbers from 1 to A
// in increasing order.
std::optional<HandoverCount> parse_handover_count(std::string_view line) {
  const auto slash = line.find('/');
  const auto space = line.find(" echouees=");
  if (slash == std::string_view::npos || space == std::string_view::npos || space < slash) return std::nullopt;
  const auto completed = number_of(line.substr(0, slash));
  const auto started = number_of(line.substr(slash + 1, space - slash - 1));
  if (!completed || !started) return std::nullopt;
  HandoverCount count{*completed, *started, {}};
  const std::string_view list = line.substr(space + 10);
  if (list == "aucune") return count;
  for (std::size_t at = 0; at <= list.size();) {
    const auto comma = std::min(list.find(',', at), list.size());
    const auto number = number_of(list.substr(at, comma - at));
    if (!number || *number < 1 || *number > count.started || (!count.failed.empty() && *number <= count.failed.back()))
      return std::nullopt;
    count.failed.push_back(*number);
    at = comma + 1;
  }
  return count;
}

// The count of a session of `handovers` handovers that completed, whose faults fired or not,
// with `active` left active at the end.
void check_handover_count(const HandoverCount& count, const std::string& shown, std::uint32_t handovers,
                          bool fault_fired, const std::string& active, std::string& anomaly) {
  // The scenario makes all N: it moves on to the next handover once one has switched or been
  // abandoned, and ends after the Nth.
  if (count.started != handovers) add(anomaly, format_text("{} handovers started of {}: {}", count.started, handovers, shown));
  if (count.completed > count.started) {
    add(anomaly, "more handovers completed than started: " + shown);
  } else if (count.failed.size() != count.started - count.completed) {
    // A completed session has no handover under way: every one not completed failed.
    add(anomaly, "failed handovers are not the ones not completed: " + shown);
  }
  if (!fault_fired && !count.failed.empty()) add(anomaly, "handovers failed without any fault: " + shown);
  // Each handover kept turns the session over to the other build; one abandoned, or rolled
  // back to the engine it came from, leaves it where it was.
  const std::string expected = count.completed % 2 == 1 ? "B" : "A";
  if (active != expected) add(anomaly, format_text("moteur_actif={} after {} completed handovers", active, count.completed));
}

void check_completed(const SessionRun& run, Verdict& v) {
  const auto lines = lines_of(run.out);
  const auto actions = value_of(lines, "actions");
  const auto acks = value_of(lines, "acquittements");
  const auto active = value_of(lines, "moteur_actif").value_or("?");
  const auto count_line = value_of(lines, "releves");
  const std::uint32_t handovers = run.plan.handovers;
  std::uint32_t started = handovers;  // as the count line says, where it says it
  if (handovers == 1) {
    v.outcome = "completed on " + active;
    if (value_of(lines, "panne").value_or("aucune") != "aucune") v.outcome += " after a fault";
    if (count_line) add(v.anomaly, "a count of handovers in a session of one: releves=" + *count_line);
  } else if (!count_line) {
    v.outcome = "completed";
    add(v.anomaly, "no count of handovers (releves=) in a session of several");
  } else if (const auto count = parse_handover_count(*count_line); !count) {
    v.outcome = "completed";
    add(v.anomaly, "unreadable count of handovers: releves=" + *count_line);
  } else {
    v.outcome = count->failed.empty() ? "completed, every handover" : "completed, some handovers failed";
    check_handover_count(*count, "releves=" + *count_line, handovers, run.a.fired || run.b.fired, active, v.anomaly);
    started = count->started;
    v.handovers_started = count->started;
    v.handovers_completed = count->completed;
  }
  // Each action is "id:engine": ids 1, 2, … once each, in order, as many as the scenario makes.
  std::vector<std::string> ids, expected;
  if (actions) {
    std::istringstream list(*actions);
    for (std::string entry; std::getline(list, entry, ',');) ids.push_back(entry.substr(0, entry.find(':')));
  }
  for (std::uint32_t id = 1; id <= scenario_actions(handovers); ++id) expected.push_back(std::to_string(id));
  if (ids != expected) add(v.anomaly, "actions lost or repeated: actions=" + actions.value_or("<absent>"));
  if (acks != expected_acknowledgements(handovers))
    add(v.anomaly, "wrong acknowledgements: acquittements=" + acks.value_or("<absent>"));
  // Every handover started launches one standby, besides the first engine A. Known only where
  // the engines counted their launches.
  if (const unsigned launched = run.a.launches + run.b.launches; launched != 0 && launched != started + 1) {
    add(v.anomaly, format_text("{} engines launched (A {}, B {}) for {} handovers started", launched, run.a.launches,
                               run.b.launches, started));
  }
}

Verdict judge_exit(const SessionRun& run) {
  Verdict v;
  if (run.hung) {
    v.outcome = "hang";
    v.anomaly = format_text("hang: still running after {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(hang_limit(run.plan.handovers)).count());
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
    v.completed = true;
    check_completed(run, v);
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

std::chrono::milliseconds session_limit(std::uint32_t handovers) { return kSessionLimit * std::max(handovers, 1u); }

std::chrono::milliseconds hang_limit(std::uint32_t handovers) { return session_limit(handovers) + kHangMargin; }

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
  if (!run.hung && run.elapsed > session_limit(run.plan.handovers) + kStopMargin) {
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
