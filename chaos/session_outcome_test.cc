/*
 * Feeds hand-built SessionRun records to judge() and compares the verdict with exact texts; no
 * host or engine is started. completed(), failed() and several() build a run that judge() accepts
 * or that needs little more to be accepted, and the tests then alter a field or a summary line to
 * see what judge() makes of it. Accepted runs must give an empty anomaly and a fixed outcome, the
 * others the precise anomaly, so a reworded message in judge() has to be changed here too. The
 * later tests set plan.handovers, which brings in the rules on the count line, the launches and
 * the longer time limits.
 */
#include "chaos/session_outcome.h"

#include <gtest/gtest.h>

namespace talo::chaos {
namespace {

// Summary of a session of one handover: input 1 handled by A and acknowledged twice, input 2 by B
// and acknowledged once. The timed trace line in front makes judge() find its keys among other
// output. There is no releves= line, because in a session of one that line is itself an anomaly.
constexpr const char* kCompleted =
    "     9 ms  ACTIVE_A\nmoteur_actif=B\nactions=1:A,2:B\nacquittements=[(1, 90), (1, 90), (2, 80)]\n"
    "panne=aucune\n";

// The plan keeps its default, which judge() has to take as one handover; 300 ms is far below the
// limit. Callers replace only the output to spoil the summary.
SessionRun completed(const std::string& out = kCompleted) {
  SessionRun run;
  run.exit_code = 0;
  run.out = out;
  run.elapsed = std::chrono::milliseconds(300);
  return run;
}

SessionRun failed(const std::string& err) {
  SessionRun run;
  run.exit_code = 1;
  run.err = err;
  run.elapsed = std::chrono::milliseconds(1200);
  // Without a fired fault, even a documented error is the anomaly "failed without any fault".
  // Tests that want that anomaly clear this again.
  run.a.fired = true;
  return run;
}

TEST(SessionOutcome, ACompleteScenarioPasses) {
  const Verdict v = judge(completed());
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.outcome, "completed on B");
  EXPECT_EQ(v.anomaly, "");
}

// A host that the driver ended ends by that signal: neither a completion nor a failure.
TEST(SessionOutcome, AHostEndedByTheDriversSignalPasses) {
  // Output, error text and exit code all stay empty and no fault fired: when the host's signal
  // equals the one sent, judge() must ask for neither a summary nor a report.
  SessionRun run;
  run.sent_signal = 2;
  run.sent_signal_name = "SIGINT";
  run.running_at_signal = "A+B";
  run.signal = 2;
  run.elapsed = std::chrono::milliseconds(250);
  const Verdict v = judge(run);
  EXPECT_FALSE(v.completed);
  EXPECT_EQ(v.outcome, "ended by SIGINT with A+B running");
  EXPECT_EQ(v.anomaly, "");
}

TEST(SessionOutcome, DocumentedErrorsPassWithTheirFirstCause) {
  // The outcome is the text after "Error: " and the first line under "Caused by:", joined by " <-
  // ".
  const Verdict v = judge(failed("Error: moteur actif A perdu\n\nCaused by:\n    aucune image depuis 1000 ms\n"));
  EXPECT_FALSE(v.completed);
  EXPECT_EQ(v.outcome, "moteur actif A perdu <- aucune image depuis 1000 ms");
  EXPECT_EQ(v.anomaly, "");
  // These fill the placeholders with an engine letter, a debug print, a phase, a channel error and
  // a number; some messages have no placeholder at all.
  for (const char* message : {"A ne répond pas", "moteur incompatible : Hello { protocol: 2, schema: 1, build: \"A\" }",
                              "scénario trop long, phase Active", "moteur B saturé ou fermé : sending on a full channel",
                              "attaque 2 refusée par les règles du combat", "les deux moteurs sont tombés"}) {
    EXPECT_TRUE(documented_session_error(message)) << message;
  }
  // Near misses. The first two leave a placeholder empty (note the double space), so a placeholder
  // has to match at least one character. The third lacks its phase, the fourth names B where only
  // A is documented, and the last resembles no documented error.
  for (const char* message : {"moteur actif  perdu", "moteur incompatible : ", "scénario trop long", "B ne répond pas",
                              "le moteur s'est arrêté"}) {
    EXPECT_FALSE(documented_session_error(message)) << message;
  }
}

TEST(SessionOutcome, EveryWayASessionMustNotEndIsAnAnomaly) {
  struct Case {
    const char* name;
    SessionRun run;
    const char* anomaly;
  };
  // Neither exit code nor signal is set, as hung alone must decide. The 30 s in the expected text
  // are 20 s for one handover plus the 10 s hang margin.
  SessionRun hung;
  hung.hung = true;
  SessionRun crashed;
  crashed.signal = 11;
  // 23000 ms is past 20000 + 2000 ms, the limit plus the stop margin; the error itself is
  // documented, so time is the only complaint.
  SessionRun slow = failed("Error: hôte fermé\n");
  slow.elapsed = std::chrono::milliseconds(23000);
  SessionRun orphan = completed();
  orphan.left = {"B/talo-engine"};
  // Signal 15 was sent but 9 ended the host: the driver's signal excuses only an end by that same
  // signal.
  SessionRun ended_otherwise;
  ended_otherwise.sent_signal = 15;
  ended_otherwise.sent_signal_name = "SIGTERM";
  ended_otherwise.signal = 9;
  // The copy now ends by the 15 that was sent, which leaves the surviving engine as its one
  // anomaly.
  SessionRun ended_with_engines_left = ended_otherwise;
  ended_with_engines_left.signal = 15;
  ended_with_engines_left.left = {"A/talo-engine.real"};
  SessionRun leak = completed();
  leak.b.leak = "5 ";
  SessionRun unprovoked = failed("Error: moteur actif A perdu\n");
  unprovoked.a.fired = false;
  const Case cases[] = {
      {"hang", hung, "hang: still running after 30 s"},
      {"crash", crashed, "host crashed: killed by signal 11"},
      {"repeated action", completed("actions=1:A,1:B,2:B\nacquittements=[(1, 90), (1, 90), (2, 80)]\n"),
       "actions lost or repeated: actions=1:A,1:B,2:B"},
      {"lost action", completed("actions=1:A\nacquittements=[(1, 90), (1, 90), (2, 80)]\n"),
       "actions lost or repeated: actions=1:A"},
      {"wrong acknowledgements", completed("actions=1:A,2:B\nacquittements=[(1, 90), (2, 80)]\n"),
       "wrong acknowledgements: acquittements=[(1, 90), (2, 80)]"},
      {"undocumented error", failed("Error: le moteur s'est arrêté\n"), "undocumented error: le moteur s'est arrêté"},
      {"no report", failed("rien\n"), "status 1 without a report"},
      {"other status", [] {
         // The error text is empty here as well, yet the status must be named: "without a report"
         // is kept for status 1.
         SessionRun r = failed("");
         r.exit_code = 2;
         return r;
       }(),
       "exit status 2"},
      {"too slow", slow, "took 23000 ms"},
      {"orphan", orphan, "left 100 ms after the host's end: B/talo-engine"},
      {"host ended by another signal than the driver's", ended_otherwise, "host crashed: killed by signal 9"},
      {"engines left by a host the driver ended", ended_with_engines_left,
       "left 100 ms after the host's end: A/talo-engine.real"},
      {"leak", leak, "descriptors leaked into B: 5 "},
      {"failure without fault", unprovoked, "failed without any fault"},
  };
  // EXPECT lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(judge(c.run).anomaly, c.anomaly) << c.name;
}

// A session of `handovers` handovers that completed with this summary, its faults fired or not,
// its engines' launches as they counted them (0: not counted).
SessionRun several(std::uint32_t handovers, const std::string& out, bool fired = false, unsigned launches_a = 0,
                   unsigned launches_b = 0) {
  SessionRun run = completed(out);
  // A count above one makes judge() require the releves= line and check it against this number.
  run.plan.handovers = handovers;
  run.a.fired = fired;
  run.a.launches = launches_a;
  run.b.launches = launches_b;
  return run;
}

// The summary lines that matter, of a session of three handovers unless told.
std::string summary(const std::string& active, const std::string& count,
                    const std::string& actions = "1:A,2:B,3:A,4:B",
                    const std::string& acks = "[(1, 90), (1, 90), (2, 80), (2, 80), (3, 70), (3, 70), (4, 60)]") {
  // An empty count drops the releves= line altogether, unlike a count such as "3/3 echouees=",
  // which keeps the line with an empty list. The default acknowledgements hold inputs 1 to 3 twice
  // and the fourth, sent after the last handover, once.
  return "  1300 ms  RETIRING_A\nmoteur_actif=" + active + "\nactions=" + actions + "\nacquittements=" + acks +
         "\npanne=aucune\n" + (count.empty() ? "" : "releves=" + count + "\n");
}

TEST(SessionOutcome, SessionsOfSeveralHandoversPassWhenEveryCountAddsUp) {
  struct Case {
    const char* name;
    SessionRun run;
    const char* outcome;
  };
  const std::string all_six_twice =
      "[(1, 90), (1, 90), (2, 80), (2, 80), (3, 70), (3, 70), (4, 60), (4, 60), (5, 50), (5, 50), (6, 40), (6, 40)]";
  // Completed handovers decide the active engine: starting from A, an odd number ends on B (3, 5,
  // 7) and an even one on A (2, 6). Where launches are counted they are one more than the
  // handovers started: 2 + 2 for three, 5 + 4 for eight. In the "eight" rows all six inputs are
  // acknowledged twice.
  const Case cases[] = {
      {"three handovers", several(3, summary("B", "3/3 echouees=aucune"), false, 2, 2), "completed, every handover"},
      {"two, inputs 1 to 3", several(2, summary("A", "2/2 echouees=aucune", "1:A,2:B,3:A",
                                                "[(1, 90), (1, 90), (2, 80), (2, 80), (3, 70)]")),
       "completed, every handover"},
      // From five handovers on, the six inputs are all used: the sixth after the fifth handover,
      // or before the sixth, its attack then submitted twice.
      {"five", several(5, summary("B", "5/5 echouees=aucune", "1:A,2:B,3:A,4:B,5:A,6:B",
                                  "[(1, 90), (1, 90), (2, 80), (2, 80), (3, 70), (3, 70), (4, 60), (4, 60), (5, 50), "
                                  "(5, 50), (6, 40)]")),
       "completed, every handover"},
      {"eight, one abandoned", several(8, summary("B", "7/8 echouees=5", "1:A,2:B,3:A,4:B,5:A,6:A", all_six_twice), true,
                                       5, 4),
       "completed, some handovers failed"},
      {"eight, two failed", several(8, summary("A", "6/8 echouees=3,7", "1:A,2:B,3:B,4:A,5:B,6:A", all_six_twice), true),
       "completed, some handovers failed"},
  };
  // Failed handovers do not undo completion: with a fault fired and the failures listed, completed
  // stays true and only the outcome text changes.
  for (const auto& c : cases) {
    const Verdict v = judge(c.run);
    EXPECT_EQ(v.anomaly, "") << c.name;
    EXPECT_EQ(v.outcome, c.outcome) << c.name;
    EXPECT_TRUE(v.completed) << c.name;
  }
}

TEST(SessionOutcome, SessionsOfSeveralHandoversThatDoNotAddUpAreAnomalies) {
  struct Case {
    const char* name;
    SessionRun run;
    std::string anomaly;
  };
  // A correct count, shared by the rows whose error lies elsewhere, so that the count adds no
  // anomaly of its own.
  const std::string three = "3/3 echouees=aucune";
  // Rows are kept consistent except for what they test: with 2 of 3 completed, A is the right
  // active engine, so only the list of failures is at odds. The count "3/2" breaks two rules, and
  // both texts are expected, in this order, joined by "; ". In the launch rows 3 + 2 = 5 and 2 + 1
  // = 3 both miss the 4 that three handovers need.
  const Case cases[] = {
      {"a failed handover left out", several(3, summary("A", "2/3 echouees=aucune"), true),
       "failed handovers are not the ones not completed: releves=2/3 echouees=aucune"},
      {"a completed handover listed as failed", several(3, summary("B", "3/3 echouees=2"), true),
       "failed handovers are not the ones not completed: releves=3/3 echouees=2"},
      {"more completed than started", several(3, summary("B", "3/2 echouees=aucune")),
       "2 handovers started of 3: releves=3/2 echouees=aucune; more handovers completed than started: releves=3/2 "
       "echouees=aucune"},
      {"fewer started than asked", several(3, summary("A", "2/2 echouees=aucune")),
       "2 handovers started of 3: releves=2/2 echouees=aucune"},
      {"a failure counted twice", several(3, summary("A", "1/3 echouees=2,2"), true),
       "unreadable count of handovers: releves=1/3 echouees=2,2"},
      {"a failure beyond those started", several(3, summary("A", "2/3 echouees=4"), true),
       "unreadable count of handovers: releves=2/3 echouees=4"},
      {"an empty list", several(3, summary("B", "3/3 echouees=")), "unreadable count of handovers: releves=3/3 echouees="},
      {"no count", several(3, summary("B", "")), "no count of handovers (releves=) in a session of several"},
      {"a count in a session of one",
       completed("moteur_actif=B\nactions=1:A,2:B\nacquittements=[(1, 90), (1, 90), (2, 80)]\nreleves=1/1 "
                 "echouees=aucune\n"),
       "a count of handovers in a session of one: releves=1/1 echouees=aucune"},
      {"a handover failed without a fault", several(3, summary("A", "2/3 echouees=2")),
       "handovers failed without any fault: releves=2/3 echouees=2"},
      {"the wrong engine left active", several(3, summary("A", three)), "moteur_actif=A after 3 completed handovers"},
      {"an action repeated across handovers", several(3, summary("B", three, "1:A,2:B,2:A,3:A,4:B")),
       "actions lost or repeated: actions=1:A,2:B,2:A,3:A,4:B"},
      {"an action lost across handovers", several(3, summary("B", three, "1:A,3:A,4:B")),
       "actions lost or repeated: actions=1:A,3:A,4:B"},
      {"the last input missing", several(3, summary("B", three, "1:A,2:B,3:A")), "actions lost or repeated: actions=1:A,2:B,3:A"},
      {"a verdict not repeated", several(3, summary("B", three, "1:A,2:B,3:A,4:B",
                                                    "[(1, 90), (1, 90), (2, 80), (3, 70), (3, 70), (4, 60)]")),
       "wrong acknowledgements: acquittements=[(1, 90), (1, 90), (2, 80), (3, 70), (3, 70), (4, 60)]"},
      {"a verdict unlike the journal's", several(3, summary("B", three, "1:A,2:B,3:A,4:B",
                                                            "[(1, 90), (1, 90), (2, 80), (2, 70), (3, 70), (3, 70), (4, 60)]")),
       "wrong acknowledgements: acquittements=[(1, 90), (1, 90), (2, 80), (2, 70), (3, 70), (3, 70), (4, 60)]"},
      {"an engine launched too many", several(3, summary("B", three), false, 3, 2),
       "5 engines launched (A 3, B 2) for 3 handovers started"},
      {"an engine launched too few", several(3, summary("B", three), false, 2, 1),
       "3 engines launched (A 2, B 1) for 3 handovers started"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.run).anomaly, c.anomaly) << c.name;
}

// A session of N handovers has N times the time of one, and its hang comes as much later.
TEST(SessionOutcome, TimeLimitsGrowWithTheHandovers) {
  struct Case {
    std::uint32_t handovers;
    int elapsed_ms;
    const char* anomaly;
  };
  // The 2 s stop margin is added once and not per handover: three handovers may take 60 + 2 s, so
  // 61000 ms passes and 63000 ms does not. A margin for each would give 66 s and let the latter
  // through.
  const Case cases[] = {
      {1, 21000, ""}, {1, 23000, "took 23000 ms"}, {3, 61000, ""}, {3, 63000, "took 63000 ms"}, {8, 150000, ""},
  };
  for (const auto& c : cases) {
    // A failed run is used because a completed one of several handovers would also need a matching
    // releves= line.
    SessionRun run = failed("Error: moteur actif A perdu\n");
    run.plan.handovers = c.handovers;
    run.elapsed = std::chrono::milliseconds(c.elapsed_ms);
    EXPECT_EQ(judge(run).anomaly, c.anomaly) << c.handovers << " handovers, " << c.elapsed_ms << " ms";
  }
  SessionRun hung;
  hung.hung = true;
  // 4 × 20 s plus a single 10 s margin gives the 90 s expected.
  hung.plan.handovers = 4;
  EXPECT_EQ(judge(hung).anomaly, "hang: still running after 90 s");
}

}  // namespace
}  // namespace talo::chaos
