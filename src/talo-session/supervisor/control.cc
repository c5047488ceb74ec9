// The commands of the control socket: each one line, each answered by one line that starts with
// "ok" or "erreur".
#include <algorithm>

#include "base/format.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

namespace {

// The last handover's outcome, with its reason where it failed.
std::string outcome_text(const HandoverRecord& r) {
  switch (r.outcome) {
    case HandoverOutcome::UnderWay:
      return "en cours";
    case HandoverOutcome::Completed:
      return "terminée";
    case HandoverOutcome::Abandoned:
      return "abandonnée : " + r.panne.value_or("");
    case HandoverOutcome::RolledBack:
      return "revenue en arrière : " + r.panne.value_or("");
  }
  return "";
}

// Accepts ASCII from space to tilde. An accented letter fails on either kind of char: the UTF-8
// byte 0xC3 is negative when char is signed and above 0x7f when it is not. An empty line passes,
// so control_answer tests for that first.
bool printable(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// The total includes a handover still under way, the completed count does not: one completed, one
// abandoned and one under way give "relèves=1/3". The list is tested for emptiness before back(),
// which needs an element.
std::string Supervisor::state_text() const {
  const auto completed = std::count_if(report_.releves.begin(), report_.releves.end(),
                                       [](const HandoverRecord& r) { return r.outcome == HandoverOutcome::Completed; });
  const auto failed =
      std::count_if(report_.releves.begin(), report_.releves.end(), [](const HandoverRecord& r) { return r.failed(); });
  return format_text("moteur={} génération={} phase={} relèves={}/{} échouées={} dernière={}",
                     active_.generation.letter(), active_.generation.number, phase_text(handover_, session_start_),
                     completed, report_.releves.size(), failed,
                     report_.releves.empty() ? std::string("aucune") : outcome_text(report_.releves.back()));
}

// A refusal is an ordinary value starting with "erreur". An error in the Result comes from
// request_handover or roll_back, and on_control passes it on to its own caller.
Result<std::string> Supervisor::control_answer(std::string_view line) {
  const bool repeated = config_.settings.takes_handover_key();
  if (line == "etat") return "ok " + state_text();
  if (line == "fin") {
    stop_requested_ = true;
    return std::string("ok fin de la session");
  }
  if ((line == "releve" || line == "retour") && !repeated) {
    return std::string("erreur cette session ne fait qu'une relève");
  }
  if (line == "releve") {
    if (auto requested = request_handover(); !requested) return std::move(requested).error();
    return std::string("ok relève demandée");
  }
  if (line == "retour") {
    // While the new engine is watched, back to its fallback at once; after, a handover to the
    // build before it, which is the next one launched.
    if (auto* watching = std::get_if<handover::Watching>(&handover_)) {
      // The letter is copied before roll_back because `watching` points into handover_ and would
      // dangle if another state were put there.
      const std::string fallback(watching->standby.generation.letter());
      if (auto back = roll_back("retour demandé"); !back) return std::move(back).error();
      return "ok retour à " + fallback;
    }
    // One completed handover anywhere in the list is enough, even if a later one was abandoned. An
    // empty list is refused here too, since none_of is then true.
    if (std::none_of(report_.releves.begin(), report_.releves.end(),
                     [](const HandoverRecord& r) { return r.outcome == HandoverOutcome::Completed; })) {
      return std::string("erreur aucune relève à défaire");
    }
    if (auto requested = request_handover(); !requested) return std::move(requested).error();
    return format_text("ok relève vers {} demandée", build_letter(other_build(active_.generation.build)));
  }
  if (line.empty()) return std::string("erreur commande vide (releve, etat, retour, fin)");
  if (!printable(line)) return std::string("erreur commande illisible");
  return format_text("erreur commande inconnue : {} (releve, etat, retour, fin)", line);
}

// Answers with try_send, so the session does not wait for the peer, and ignores the result because
// the server may have stopped waiting. An error is both told to the peer and returned.
Status Supervisor::on_control(ControlCommand command) {
  auto answer = control_answer(command.line);
  if (!answer) {
    (void)command.answer.try_send("erreur " + answer.error().one_line());
    return std::move(answer).error();
  }
  (void)command.answer.try_send(std::move(*answer));
  return {};
}

}  // namespace talo
