// Sessions that hand over again and again: the built-in scenario's series, the watch of the
// fallback, faults at one handover of a series, and what a long series holds on to.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/testing/test_package.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using test::EngineChoice;
using test::fixture;
using test::real_engine;
using test::TestPackage;
using Acks = std::vector<std::pair<std::uint64_t, std::int32_t>>;

constexpr std::uint64_t kInputs = 6;

// A series whose watches last 100 ms past the attack of their first action, if any, rather than
// two seconds: the series' own rules are what these tests look at.
constexpr std::chrono::milliseconds kShortWatch{100};

SessionConfig config_for(const TestPackage& pkg, std::uint32_t handovers, Fault fault = Fault::None,
                         std::uint32_t fault_handover = 1) {
  SessionConfig config;
  config.settings.package_dir = pkg.dir();
  config.settings.handovers = handovers;
  config.settings.watch_period = kShortWatch;
  config.settings.fault = fault;
  config.settings.fault_handover = fault_handover;
  config.public_key = pkg.key();
  return config;
}

std::vector<std::string> texts_starting(const SessionReport& r, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : r.log) {
    if (e.text.rfind(prefix, 0) == 0) out.push_back(e.text);
  }
  return out;
}

// Every action id of the scenario exactly once, in order, and every verdict as the authority
// gives it (100 hit points, 10 less per attack): twice for an attack submitted again across a
// handover, once for the last one.
void expect_actions_once(const SessionReport& r, std::uint32_t handovers) {
  const std::uint64_t last = std::min<std::uint64_t>(handovers + 1, kInputs);
  ASSERT_EQ(r.actions.size(), last);
  for (std::uint64_t id = 1; id <= last; ++id) EXPECT_EQ(r.actions[id - 1].second, id);
  Acks expected;
  for (std::uint64_t id = 1; id <= last; ++id) {
    const auto hp = static_cast<std::int32_t>(100 - 10 * id);
    expected.emplace_back(id, hp);
    if (id <= handovers) expected.emplace_back(id, hp);
  }
  EXPECT_EQ(r.acquittements, expected);
}

class ScenarioSeries : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ScenarioSeries, EveryHandoverSwitchesAtALaterSeqAndNoActionIsLostOrRepeated) {
  const std::uint32_t n = GetParam();
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto report = run_session(config_for(pkg, n));
  ASSERT_TRUE(report) << report.error().report();
  EXPECT_EQ(report->counts_handovers, n != 1);
  // Compared as lists, so that a failure shows the texts that say why.
  EXPECT_EQ(texts_starting(*report, "ABANDON_"), std::vector<std::string>{});
  EXPECT_EQ(texts_starting(*report, "PANNE_"), std::vector<std::string>{});
  EXPECT_EQ(report->panne, std::nullopt);

  // One switch per handover, each at a seq past the one before; each standby found equal to
  // the active engine there (READY_), of the build the active engine did not have.
  const auto switches = texts_starting(*report, "SWITCH_PENDING K=");
  ASSERT_EQ(switches.size(), n);
  std::uint64_t previous_k = 0;
  for (const auto& text : switches) {
    const std::uint64_t k = std::stoull(text.substr(std::string("SWITCH_PENDING K=").size()));
    EXPECT_GT(k, previous_k) << text;
    previous_k = k;
  }
  ASSERT_EQ(report->releves.size(), n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const HandoverRecord& h = report->releves[i];
    EXPECT_EQ(h.number, i + 1);
    EXPECT_EQ(h.outcome, HandoverOutcome::Completed) << h.number << ": " << h.panne.value_or("");
    EXPECT_EQ(h.from, (Generation{i, i % 2 == 0 ? Build::A : Build::B}));
    EXPECT_EQ(h.to, (Generation{i + 1, i % 2 == 0 ? Build::B : Build::A}));
    EXPECT_EQ(h.pixels_differents_a_K, 0u);
  }
  EXPECT_EQ(texts_starting(*report, "READY_").size(), n);

  expect_actions_once(*report, n);
  // Action k is made by the engine of handover k-1: A, B, A, …
  for (const auto& [engine, id] : report->actions) EXPECT_EQ(engine, id % 2 == 1 ? "A" : "B") << id;
  EXPECT_EQ(report->moteur_actif, n % 2 == 1 ? "B" : "A");
  ASSERT_EQ(report->sorties.size(), n + 1);
  for (const auto& [engine, exit] : report->sorties) EXPECT_EQ(exit, "exit code: 0") << engine;
  EXPECT_TRUE(pkg.running_engines().empty());
}

INSTANTIATE_TEST_SUITE_P(Handovers, ScenarioSeries, ::testing::Values(1u, 2u, 5u, 6u, 20u, 100u));

// While the previous engine is kept as fallback, a series compares its state with the new
// engine's: a build whose state rule differs is rolled back once an event shows it and is not
// launched again, one whose pictures alone differ is kept. A single handover keeps the fallback
// without comparing.
TEST(HandoverSeries, TheFallbackWatchRollsBackADifferentStateRuleAndKeepsADifferentRenderer) {
  struct Case {
    EngineChoice b;
    std::uint32_t handovers;
    std::vector<HandoverOutcome> outcomes;
    bool pixels_differ;
  };
  const Case cases[] = {
      {fixture("ack-rule"), 2, {HandoverOutcome::RolledBack, HandoverOutcome::Abandoned}, false},
      {fixture("ack-rule"), 1, {HandoverOutcome::Completed}, false},
      {fixture("repaint"), 2, {HandoverOutcome::Completed, HandoverOutcome::Completed}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.b.mode + " " + std::to_string(c.handovers));
    TestPackage pkg(real_engine(TALO_ENGINE_A), c.b);
    SessionConfig config = config_for(pkg, c.handovers);
    config.settings.watch_period = kDefaultWatchPeriod;  // the first verdict comes within it
    auto report = run_session(std::move(config));
    ASSERT_TRUE(report) << report.error().report();
    ASSERT_EQ(report->releves.size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      EXPECT_EQ(report->releves[i].outcome, c.outcomes[i]) << i;
      // A rolled-back handover tries the same build again.
      EXPECT_EQ(report->releves[i].to.build, i == 0 || c.outcomes[i - 1] != HandoverOutcome::Completed
                                                 ? Build::B
                                                 : Build::A);
      EXPECT_EQ(report->releves[i].pixels_differents_a_K > 0, c.pixels_differ) << i;
    }
    const auto failures = texts_starting(*report, "PANNE_");
    const std::size_t rolled_back = static_cast<std::size_t>(
        std::count(c.outcomes.begin(), c.outcomes.end(), HandoverOutcome::RolledBack));
    ASSERT_EQ(failures.size(), rolled_back);
    for (const auto& text : failures) {
      // The fallback's state, then the new engine's: at the same seq, and not the same state.
      const std::string prefix = "PANNE_B B a divergé : ";
      ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
      const std::size_t between = text.find(" puis ");
      ASSERT_NE(between, std::string::npos) << text;
      const std::string fallback = text.substr(prefix.size(), between - prefix.size());
      const std::string diverged = text.substr(between + 6);
      const auto seq_of = [](const std::string& state) { return state.substr(0, state.find(',')); };
      EXPECT_EQ(fallback.rfind("State { seq: ", 0), 0u) << text;
      EXPECT_EQ(seq_of(fallback), seq_of(diverged)) << text;
      EXPECT_NE(fallback, diverged) << text;
    }
    // Every handover after the rollback is to the same bytes: refused at once.
    const std::vector<std::string> refused(
        static_cast<std::size_t>(std::count(c.outcomes.begin(), c.outcomes.end(), HandoverOutcome::Abandoned)),
        "ABANDON_B build déjà refusé : a divergé à la relève 1");
    EXPECT_EQ(texts_starting(*report, "ABANDON_"), refused);
    EXPECT_EQ(report->panne.has_value(), rolled_back > 0);
    expect_actions_once(*report, c.handovers);
    EXPECT_TRUE(pkg.running_engines().empty());
  }
}

// A fault given to the standby of handover k of five: that one is abandoned (preparation) or
// rolled back (activation), a second at least passes, and the series goes on to its end.
TEST(HandoverSeries, AFaultAtOneHandoverFailsItAndTheSeriesGoesOn) {
  for (const Fault fault : {Fault::Preparation, Fault::Activation}) {
    for (const std::uint32_t k : {1u, 3u, 5u}) {
      SCOPED_TRACE(std::string(fault_argument(fault)) + " " + std::to_string(k));
      TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
      auto report = run_session(config_for(pkg, 5, fault, k));
      ASSERT_TRUE(report) << report.error().report();
      ASSERT_EQ(report->releves.size(), 5u);
      for (const HandoverRecord& h : report->releves) {
        const HandoverOutcome expected = h.number != k                ? HandoverOutcome::Completed
                                         : fault == Fault::Preparation ? HandoverOutcome::Abandoned
                                                                       : HandoverOutcome::RolledBack;
        EXPECT_EQ(h.outcome, expected) << h.number;
      }
      // The next attempt starts a second after the failure at the earliest, not at the next tick.
      const auto failure = std::find_if(report->log.begin(), report->log.end(), [](const auto& e) {
        return e.text.rfind("ABANDON_", 0) == 0 || e.text.rfind("PANNE_", 0) == 0;
      });
      ASSERT_NE(failure, report->log.end());
      const auto next = std::find_if(failure, report->log.end(),
                                     [](const auto& e) { return e.text.rfind("PREPARING_", 0) == 0; });
      if (k < 5) {
        ASSERT_NE(next, report->log.end());
        EXPECT_GE(next->ms - failure->ms, 1000u) << next->text;
      }
      ASSERT_TRUE(report->panne);
      expect_actions_once(*report, 5);
      EXPECT_TRUE(pkg.running_engines().empty());
    }
  }
}

// Handovers asked for every 20 ms: the requests made while one is under way, or while its
// fallback is watched, make one, which waits until the watch is over and then lets the fallback
// go (RETIRING_) before the next preparation.
TEST(HandoverSeries, PeriodicRequestsCoalesceAndWaitForTheWatch) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  SessionConfig config = config_for(pkg, 4);
  config.settings.handover_period = 20ms;
  auto step = [](Supervisor& s) -> Result<StepOutcome> {
    if (s.handovers_started() == 4 && s.handover_settled() && s.retire_watched_fallback() && s.at_rest()) {
      return StepOutcome::Finish;
    }
    return StepOutcome::Dispatch;
  };
  auto report = run_session(std::move(config), step);
  ASSERT_TRUE(report) << report.error().report();
  ASSERT_EQ(report->releves.size(), 4u);
  for (const HandoverRecord& h : report->releves) {
    EXPECT_EQ(h.outcome, HandoverOutcome::Completed) << h.number << ": " << h.panne.value_or("");
  }
  std::vector<std::string> phases;
  for (const auto& e : report->log) {
    if (e.text.rfind("PREPARING_", 0) == 0 || e.text.rfind("RETIRING_", 0) == 0 || e.text.rfind("ACTIVE_", 0) == 0) {
      phases.push_back(e.text);
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "ACTIVE_B", "RETIRING_A", "PREPARING_A",
                                              "ACTIVE_A", "RETIRING_B", "PREPARING_B", "ACTIVE_B", "RETIRING_A",
                                              "PREPARING_A", "ACTIVE_A", "RETIRING_B"}));
  // Each watch, from the switch (ACTIVE_) to its fallback's retirement, lasted its period at
  // least (the log's times are whole milliseconds, floored).
  std::optional<u128> switched_at;
  int watches = 0;
  for (std::size_t i = 1; i < report->log.size(); ++i) {
    const LogEntry& e = report->log[i];
    if (e.text.rfind("ACTIVE_", 0) == 0) switched_at = e.ms;
    if (e.text.rfind("RETIRING_", 0) != 0 || !switched_at) continue;
    ++watches;
    EXPECT_GE(e.ms - *switched_at + 1, static_cast<u128>(kShortWatch.count())) << e.text;
  }
  EXPECT_EQ(watches, 4);
  EXPECT_TRUE(pkg.running_engines().empty());
}

#ifndef _WIN32
// What the host holds is read from /proc.
struct Resources {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};

std::size_t entries(const char* dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

Resources resources_now() {
  Resources r;
  r.descriptors = entries("/proc/self/fd");
  r.threads = entries("/proc/self/task");
  return r;
}

bool zombie_child() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// A hundred handovers, each asked for once the session is at rest (no standby, every engine let
// go reaped) for four ticks, the fallback let go once watched: at every rest point from the
// tenth on the host holds as many descriptors and threads, and no child is left unreaped. (Its
// memory over such a series is a figure of the benchmark.)
TEST(HandoverSeries, AHundredHandoversHoldNothingMoreAtRest) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  std::vector<Resources> at_rest;
  int zombies = 0;
  int quiet_ticks = 0;
  auto step = [&](Supervisor& s) -> Result<StepOutcome> {
    (void)s.retire_watched_fallback();
    if (!s.at_rest()) {
      quiet_ticks = 0;
      return StepOutcome::Dispatch;
    }
    if (++quiet_ticks < 4) return StepOutcome::Dispatch;
    quiet_ticks = 0;
    at_rest.push_back(resources_now());
    if (zombie_child()) ++zombies;
    if (s.handovers_started() == 100) return StepOutcome::Finish;
    if (auto requested = s.request_handover(); !requested) return std::move(requested).error();
    return StepOutcome::Dispatch;
  };
  auto report = run_session(config_for(pkg, 100), step);
  ASSERT_TRUE(report) << report.error().report();
  ASSERT_EQ(report->releves.size(), 100u);
  for (const HandoverRecord& h : report->releves) {
    EXPECT_EQ(h.outcome, HandoverOutcome::Completed) << h.number << ": " << h.panne.value_or("");
  }
  ASSERT_EQ(at_rest.size(), 101u);
  for (std::size_t i = 10; i < at_rest.size(); ++i) {
    EXPECT_EQ(at_rest[i].descriptors, at_rest[10].descriptors) << "after handover " << i;
    EXPECT_EQ(at_rest[i].threads, at_rest[10].threads) << "after handover " << i;
  }
  EXPECT_EQ(zombies, 0);
  EXPECT_TRUE(pkg.running_engines().empty());
}

#endif

}  // namespace
}  // namespace talo
