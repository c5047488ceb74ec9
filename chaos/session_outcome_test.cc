#include "chaos/session_outcome.h"

#include <gtest/gtest.h>

namespace talo::chaos {
namespace {

constexpr const char* kCompleted =
    "     9 ms  ACTIVE_A\nmoteur_actif=B\nactions=1:A,2:B\nacquittements=[(1, 90), (1, 90), (2, 80)]\n"
    "panne=aucune\n";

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
  const Verdict v = judge(failed("Error: moteur actif A perdu\n\nCaused by:\n    aucune image depuis 1000 ms\n"));
  EXPECT_FALSE(v.completed);
  EXPECT_EQ(v.outcome, "moteur actif A perdu <- aucune image depuis 1000 ms");
  EXPECT_EQ(v.anomaly, "");
  for (const char* message : {"A ne répond pas", "moteur incompatible : Hello { protocol: 2, schema: 1, build: \"A\" }",
                              "scénario trop long, phase Active", "moteur B saturé ou fermé : sending on a full channel",
                              "attaque 2 refusée par les règles du combat", "les deux moteurs sont tombés"}) {
    EXPECT_TRUE(documented_session_error(message)) << message;
  }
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
  SessionRun hung;
  hung.hung = true;
  SessionRun crashed;
  crashed.signal = 11;
  SessionRun slow = failed("Error: hôte fermé\n");
  slow.elapsed = std::chrono::milliseconds(23000);
  SessionRun orphan = completed();
  orphan.left = {"B/talo-engine"};
  SessionRun ended_otherwise;
  ended_otherwise.sent_signal = 15;
  ended_otherwise.sent_signal_name = "SIGTERM";
  ended_otherwise.signal = 9;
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
  for (const auto& c : cases) EXPECT_EQ(judge(c.run).anomaly, c.anomaly) << c.name;
}

}  // namespace
}  // namespace talo::chaos
