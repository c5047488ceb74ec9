// Sessions with engine A alone: the start, the tick and journal, frames, the watchdog, retiring
// engines and the orderly end. The mode step is replaced so that no handover starts.
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sched.h>
#endif
#include <chrono>

#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/testing/supervisor_probe.h"
#include "talo-session/supervisor/testing/test_package.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using test::fixture;
using test::real_engine;
using test::TestPackage;

SessionConfig config_for(const TestPackage& pkg) {
  SessionConfig config;
  config.settings.package_dir = pkg.dir();
  config.public_key = pkg.key();
  return config;
}

// A mode step that lets the session run for `ticks` ticks and then ends it.
auto run_for(int ticks) {
  return [ticks, seen = 0](Supervisor&) mutable -> Result<StepOutcome> {
    return ++seen >= ticks ? StepOutcome::Finish : StepOutcome::Dispatch;
  };
}

TEST(Session, StartFailures) {
  struct Case {
    const char* mode;
    const char* report;
  };
  const Case cases[] = {
      {"silent", "Error: A ne répond pas\n\nCaused by:\n    timed out waiting on channel\n"},
      {"exit-silently", "Error: A a échoué au démarrage\n"},
      {"other-letter", "Error: moteur incompatible : Hello { protocol: 1, schema: 1, build: \"B\" }\n"},
  };
  for (const auto& c : cases) {
    TestPackage pkg(fixture(c.mode), real_engine(TALO_ENGINE_B));
    auto report = run_session(config_for(pkg), run_for(1000));
    ASSERT_FALSE(report) << c.mode;
    EXPECT_EQ(report.error().report(), c.report);
    EXPECT_TRUE(pkg.running_engines().empty()) << c.mode;
  }
}

// The watchdog counts from the initial snapshot: an engine A that greets late is not lost for
// that, but one that draws nothing for more than a second after it is.
TEST(Session, WatchdogEndsTheSessionWhenTheActiveEngineStopsDrawing) {
  const char* modes[] = {"stall-frames", "slow-start 1500 1300", "slow-start 0 1300"};
  for (const char* mode : modes) {
    TestPackage pkg(fixture(mode), real_engine(TALO_ENGINE_B));
    auto report = run_session(config_for(pkg), run_for(1000));
    ASSERT_FALSE(report) << mode;
    EXPECT_EQ(report.error().report(),
              "Error: moteur actif A perdu\n\nCaused by:\n    aucune image depuis 1000 ms\n")
        << mode;
    EXPECT_TRUE(pkg.running_engines().empty()) << mode;
  }
}

TEST(Session, JournalIsBoundedAndFramesAreCounted) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  std::uint64_t oldest = 0, size = 0, seq = 0;
  int ticks = 0;
  auto step = [&](Supervisor& s) -> Result<StepOutcome> {
    // Beside the tick of each step, 31 more (the command queue holds 64), until 513 are journaled:
    // the oldest kept is then the second.
    ++ticks;
    for (int i = 0; i < 31 && SupervisorProbe::journal_seq(s) < 513; ++i)
      if (auto journaled = SupervisorProbe::journal_event(s, Tick{}); !journaled) return std::move(journaled).error();
    if (SupervisorProbe::journal_seq(s) == 513 && size == 0) {
      oldest = SupervisorProbe::journal(s).front().first;
      size = SupervisorProbe::journal(s).size();
      seq = SupervisorProbe::journal_seq(s);
    }
    // Run until the engine has drawn every event, then a little longer.
    const bool caught_up = s.active_frame() && s.active_frame()->state.seq >= 513;
    return caught_up ? StepOutcome::Finish : StepOutcome::Dispatch;
  };
  auto report = run_session(config_for(pkg), step);
  ASSERT_TRUE(report) << report.error().report();
  EXPECT_EQ(oldest, 2u);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(seq, 513u);
  EXPECT_GE(report->images_A, 514u);  // the snapshot's frame and one per tick
  EXPECT_EQ(report->images_B, 0u);
  EXPECT_GT(report->ecart_images_max_ms, 0ns);
  EXPECT_EQ(report->shown_state.tick, report->shown_state.seq);
  ASSERT_EQ(report->log.size(), 1u);
  EXPECT_EQ(report->log[0].text, "ACTIVE_A");
  EXPECT_EQ(report->sorties, (std::vector<std::pair<std::string, std::string>>{{"A", "exit code: 0"}}));
  EXPECT_EQ(report->moteur_actif, "A");
  EXPECT_FALSE(report->panne);
  EXPECT_TRUE(pkg.running_engines().empty());
}

TEST(Session, RetiringEnginesAreReapedOrStoppedByForce) {
  struct Case {
    test::EngineChoice b;
    const char* exit_text;
  };
  const Case cases[] = {
      {real_engine(TALO_ENGINE_B), "exit code: 0"},
      {fixture("linger"), "arrêt forcé"},
  };
  for (const auto& c : cases) {
    TestPackage pkg(real_engine(TALO_ENGINE_A), c.b);
    int ticks = 0;
    auto step = [&](Supervisor& s) -> Result<StepOutcome> {
      if (++ticks == 1) {
        const SessionConfig& config = SupervisorProbe::config(s);
        const Generation engine_b{1, Build::B};
        auto b = launch_engine(config.settings.package_dir, engine_b, config.public_key, Fault::None);
        if (!b) return std::move(b).error();
        // Its messages are dropped.
        if (auto reading = start_engine_reader(std::move(b->output), engine_b, SupervisorProbe::events(s));
            !reading)
          return std::move(reading).error();
        SupervisorProbe::retire(s, std::move(b->link));  // let go at once: its input is closed at the next tick
      }
      return s.at_rest() ? StepOutcome::Finish : StepOutcome::Dispatch;
    };
    auto report = run_session(config_for(pkg), step);
    ASSERT_TRUE(report) << report.error().report();
    EXPECT_EQ(report->sorties,
              (std::vector<std::pair<std::string, std::string>>{{"B", c.exit_text}, {"A", "exit code: 0"}}));
    EXPECT_TRUE(pkg.running_engines().empty());
  }
}

TEST(Session, ActiveEngineThatIgnoresRetireIsStoppedByForceAtTheEnd) {
  TestPackage pkg(fixture("linger"), real_engine(TALO_ENGINE_B));
  auto report = run_session(config_for(pkg), run_for(5));
  ASSERT_TRUE(report) << report.error().report();
  EXPECT_EQ(report->sorties, (std::vector<std::pair<std::string, std::string>>{{"A", "arrêt forcé"}}));
  EXPECT_TRUE(pkg.running_engines().empty());
}

TEST(Session, NoEngineOutlivesASessionThatEndsWhileBIsBeingLaunched) {
  // The session ends, successfully or not, at the tick that starts B's preparation.
  struct Case {
    Result<StepOutcome> outcome;
    bool succeeds;
  };
  const Case cases[] = {{StepOutcome::Finish, true}, {Error("fin du test"), false}};
  for (const auto& c : cases) {
    TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
    auto step = [&](Supervisor& s) -> Result<StepOutcome> {
      if (auto requested = s.request_handover(); !requested) return std::move(requested).error();
      return c.outcome;
    };
    auto report = run_session(config_for(pkg), step);
    EXPECT_EQ(static_cast<bool>(report), c.succeeds);
    // The launch, which the session did not wait for, ends with B's link dropped: B is
    // terminated as soon as it is started.
    EXPECT_TRUE(pkg.released_within(10s));
  }
}

TEST(Session, PhaseTextForm) {
  const Instant t0 = Clock::now();
  EXPECT_EQ(phase_text(handover::Idle{}, t0), "Active");
  EXPECT_EQ(phase_text(handover::Preparing{t0 + 1500ms, Generation{1, Build::B}, std::nullopt}, t0), "Preparing(1500 ms)");
  EXPECT_EQ(phase_text(handover::SwitchPending{t0 + 7ms, EngineLink{}, {}}, t0),
            "SwitchPending { since: 7 ms, rollback: false }");
  EXPECT_EQ(phase_text(handover::RollingBack{t0 + 7ms, EngineLink{}, {}}, t0),
            "SwitchPending { since: 7 ms, rollback: true }");
  EXPECT_EQ(phase_text(handover::Watching{t0, EngineLink{}, 0, std::nullopt, {}}, t0), "Watching(0 ms)");
}

#ifndef _WIN32
// The session's thread is in the frame chain's class while the session runs, and back in the
// normal class once it has ended, however it ended: what its caller does next (the report, the
// process's end) never holds a core in real time.
TEST(Session, ItsThreadLeavesTheFrameChainWithTheSession) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  int during = -1;
  const auto ended_by = [&](bool fails) {
    return [&during, fails, seen = 0](Supervisor&) mutable -> Result<StepOutcome> {
      during = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      if (++seen < 3) return StepOutcome::Dispatch;
      if (fails) return Error("fin du test");
      return StepOutcome::Finish;
    };
  };
  for (const bool fails : {false, true}) {
    auto report = run_session(config_for(pkg), ended_by(fails));
    EXPECT_EQ(static_cast<bool>(report), !fails);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << fails;
    if (during != SCHED_RR) GTEST_SKIP() << "no real time for this user: the class never changed";
  }
}
#endif

}  // namespace
}  // namespace talo
