// Sessions through the built-in scenario: the handover to B, its abandons and the rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "talo-session/supervisor/scenario.h"
#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/testing/channel_sink.h"
#include "talo-session/supervisor/testing/supervisor_probe.h"
#include "talo-session/supervisor/testing/test_package.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using test::EngineChoice;
using test::fixture;
using test::real_engine;
using test::TestPackage;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Actions = std::vector<std::pair<std::string, std::uint64_t>>;
using Acks = std::vector<std::pair<std::uint64_t, std::int32_t>>;

constexpr Generation kEngineB{1, Build::B};

Result<SessionReport> run_scenario(const TestPackage& pkg, Fault fault = Fault::None,
                                   ModeStep step = {}) {
  SessionConfig config;
  config.settings.package_dir = pkg.dir();
  config.public_key = pkg.key();
  config.settings.fault = fault;
  return run_session(std::move(config), std::move(step));
}

// The log texts, with the number after "K=" replaced by "…" (it depends on timing).
std::vector<std::string> log_texts(const SessionReport& r) {
  std::vector<std::string> out;
  for (const auto& e : r.log) {
    std::string t = e.text;
    if (t.rfind("SWITCH_PENDING K=", 0) == 0) t = "SWITCH_PENDING K=…";
    out.push_back(t);
  }
  return out;
}

const Acks kScenarioAcks = {{1, 90}, {1, 90}, {2, 80}};

// The normal handover, also with an engine A that is slow to start or slow to answer Capture.
TEST(Handover, NormalRunSwitchesToBAndRetiresA) {
  const EngineChoice engines_a[] = {
      real_engine(TALO_ENGINE_A),
      // Greets after 1.5 s, draws its first picture 100 ms after its snapshot: the image
      // watchdog counts from the snapshot, not from the launch.
      fixture("slow-start 1500 100"),
      // Answers Capture 1.5 s late: the catch-up replays about 95 events, more than the
      // standby's command queue holds.
      fixture("slow-capture 1500"),
  };
  for (const auto& a : engines_a) {
    SCOPED_TRACE(a.mode);
    TestPackage pkg(a, real_engine(TALO_ENGINE_B));
    auto report = run_scenario(pkg);
    ASSERT_TRUE(report) << report.error().report();
    EXPECT_EQ(log_texts(*report), (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "READY_B",
                                                            "SWITCH_PENDING K=…", "ACTIVE_B", "ACTION_2_SUR_B",
                                                            "RETIRING_A"}));
    EXPECT_EQ(report->actions, (Actions{{"A", 1}, {"B", 2}}));
    EXPECT_EQ(report->acquittements, kScenarioAcks);
    EXPECT_EQ(report->moteur_actif, "B");
    ASSERT_EQ(report->releves.size(), 1u);
    const HandoverRecord& handover = report->releves[0];
    EXPECT_EQ(handover.outcome, HandoverOutcome::Completed);
    EXPECT_EQ(handover.from, kFirstGeneration);
    EXPECT_EQ(handover.to, kEngineB);
    EXPECT_EQ(handover.pixels_differents_a_K, 0u);
    EXPECT_GT(handover.preparation_ms, 0ns);
    EXPECT_GT(handover.bascule_us, 0ns);
    EXPECT_GT(report->images_A, 0u);
    EXPECT_GT(report->images_B, 0u);
    EXPECT_EQ(report->shown_state.results, 2u);
    EXPECT_EQ(report->shown_state.target_hp, 80);
    EXPECT_FALSE(report->panne);
    EXPECT_EQ(report->sorties, (Pairs{{"A", "exit code: 0"}, {"B", "exit code: 0"}}));
    EXPECT_TRUE(pkg.running_engines().empty());
  }
}

TEST(Handover, PreparationFaultAbandonsAndAPerformsBothActions) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto report = run_scenario(pkg, Fault::Preparation);
  ASSERT_TRUE(report) << report.error().report();
  EXPECT_EQ(log_texts(*report),
            (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "ABANDON_B le moteur s'est arrêté"}));
  EXPECT_EQ(report->panne, "le moteur s'est arrêté");
  EXPECT_EQ(report->actions, (Actions{{"A", 1}, {"A", 2}}));
  EXPECT_EQ(report->acquittements, kScenarioAcks);
  EXPECT_EQ(report->moteur_actif, "A");
  EXPECT_EQ(report->images_B, 0u);
  EXPECT_EQ(report->sorties, (Pairs{{"B", test::kFaultExitText}, {"A", "exit code: 0"}}));
  EXPECT_TRUE(pkg.running_engines().empty());
}

TEST(Handover, ActivationFaultRollsBackToAWhichAnswersInputTwo) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto report = run_scenario(pkg, Fault::Activation);
  ASSERT_TRUE(report) << report.error().report();
  EXPECT_EQ(log_texts(*report),
            (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "READY_B", "SWITCH_PENDING K=…",
                                      "ACTIVE_B", "PANNE_B le moteur s'est arrêté", "SWITCH_PENDING K=…",
                                      "ACTIVE_A"}));
  EXPECT_EQ(report->panne, "le moteur s'est arrêté");
  EXPECT_EQ(report->actions, (Actions{{"A", 1}, {"A", 2}}));
  EXPECT_EQ(report->acquittements, kScenarioAcks);
  EXPECT_EQ(report->moteur_actif, "A");
  EXPECT_EQ(report->sorties, (Pairs{{"B", test::kFaultExitText}, {"A", "exit code: 0"}}));
  EXPECT_TRUE(pkg.running_engines().empty());
}

// Journals `extra` ticks beside the regular ones (31 a step: the command queue holds 64), then
// runs the scenario.
auto scenario_after(std::uint64_t extra) {
  return [extra, scenario = Scenario{}](Supervisor& s) mutable -> Result<StepOutcome> {
    if (SupervisorProbe::journal_seq(s) < extra) {
      for (int i = 0; i < 31 && SupervisorProbe::journal_seq(s) < extra; ++i)
        if (auto journaled = SupervisorProbe::journal_event(s, Tick{}); !journaled) return std::move(journaled).error();
      return StepOutcome::Dispatch;
    }
    return scenario.step(s);
  };
}

TEST(Handover, StandbyAbandonsLeaveTheSessionToA) {
  struct Case {
    EngineChoice a, b;
    std::uint64_t extra_ticks;
    std::string reason_prefix;
  };
  const Case cases[] = {
      {real_engine(TALO_ENGINE_A), fixture("other-letter"), 0,
       "moteur incompatible : Hello { protocol: 1, schema: 1, build: \"A\" }"},
      {real_engine(TALO_ENGINE_A), fixture("diverge"), 0, "B a divergé : State { seq: "},
      {real_engine(TALO_ENGINE_A), fixture("blank"), 0, "image de B vide"},
      {real_engine(TALO_ENGINE_A), fixture("wrong-ack"), 0, "accusé de coupure inattendu"},
      {fixture("stale-snapshot"), real_engine(TALO_ENGINE_B), 600, "journal incomplet"},
  };
  for (const auto& c : cases) {
    TestPackage pkg(c.a, c.b);
    auto report = run_scenario(pkg, Fault::None, scenario_after(c.extra_ticks));
    ASSERT_TRUE(report) << c.reason_prefix << "\n" << report.error().report();
    ASSERT_TRUE(report->panne) << c.reason_prefix;
    EXPECT_EQ(report->panne->rfind(c.reason_prefix, 0), 0u) << *report->panne;
    const auto texts = log_texts(*report);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "ABANDON_B " + *report->panne), texts.end()) << c.reason_prefix;
    EXPECT_EQ(report->actions, (Actions{{"A", 1}, {"A", 2}})) << c.reason_prefix;
    EXPECT_EQ(report->acquittements, kScenarioAcks) << c.reason_prefix;
    EXPECT_EQ(report->moteur_actif, "A");
    EXPECT_TRUE(pkg.running_engines().empty());
  }
}

TEST(Handover, DivergenceQuotesBothStates) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), fixture("diverge"));
  auto report = run_scenario(pkg);
  ASSERT_TRUE(report) << report.error().report();
  ASSERT_TRUE(report->panne);
  // B counts a tick more than A: the two states quoted differ in tick only, by one.
  const std::string& p = *report->panne;
  const std::string prefix = "B a divergé : ";
  ASSERT_EQ(p.rfind(prefix, 0), 0u) << p;
  const auto second = p.find(" puis State { seq: ");
  ASSERT_NE(second, std::string::npos) << p;
  std::string mine = p.substr(prefix.size(), second - prefix.size());
  std::string theirs = p.substr(second + std::string(" puis ").size());
  EXPECT_NE(mine.find("attack_from: Some("), std::string::npos) << p;
  // Each state's tick, taken out of its text.
  const auto take_tick = [](std::string& state) -> long {
    const auto at = state.find(", tick: ");
    if (at == std::string::npos) return -1;
    const auto begin = at + std::string(", tick: ").size();
    const auto end = state.find(',', begin);
    const long tick = std::stol(state.substr(begin, end - begin));
    state.erase(begin, end - begin);
    return tick;
  };
  const long my_tick = take_tick(mine);
  const long their_tick = take_tick(theirs);
  ASSERT_GE(my_tick, 0) << p;
  EXPECT_EQ(their_tick, my_tick + 1) << p;
  EXPECT_EQ(mine, theirs) << p;
}

// B stops reading on its first Delta after taking over and exits 60 ms later, while A takes
// 150 ms to acknowledge the rollback: B's failure is reported twice (the failed send, then the
// end of its output), and only the first counts.
TEST(Handover, RollbackOutlivesTheFailedEnginesSecondReport) {
  TestPackage pkg(fixture("slow-rollback-ack 150"), fixture("close-on-delta 60"));
  auto report = run_scenario(pkg);
  ASSERT_TRUE(report) << report.error().report();
  ASSERT_TRUE(report->panne);
  // The end of B's output is the first report only if the failed send comes late.
  const std::string panne = *report->panne;
  EXPECT_TRUE(panne == "moteur B saturé ou fermé : sending on a closed channel" || panne == "le moteur s'est arrêté")
      << panne;
  EXPECT_EQ(log_texts(*report),
            (std::vector<std::string>{"ACTIVE_A", "PREPARING_B", "CATCHING_UP_B", "READY_B", "SWITCH_PENDING K=…",
                                      "ACTIVE_B", "PANNE_B " + panne, "SWITCH_PENDING K=…", "ACTIVE_A"}));
  EXPECT_EQ(report->actions, (Actions{{"A", 1}, {"A", 2}}));
  EXPECT_EQ(report->acquittements, kScenarioAcks);
  EXPECT_EQ(report->moteur_actif, "A");
  EXPECT_EQ(report->sorties, (Pairs{{"B", "exit code: 0"}, {"A", "exit code: 0"}}));
  EXPECT_TRUE(pkg.running_engines().empty());
}

TEST(Handover, RollbackTargetThatNeverAcknowledgesEndsTheSession) {
  TestPackage pkg(fixture("no-rollback-ack"), real_engine(TALO_ENGINE_B));
  auto report = run_scenario(pkg, Fault::Activation);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().report(), "Error: retour arrière impossible, resynchronisation nécessaire\n");
  EXPECT_TRUE(pkg.running_engines().empty());
}

TEST(Handover, ScenarioThatDoesNotCompleteEndsAfterTwentySeconds) {
  TestPackage pkg(fixture("ignore-inputs"), real_engine(TALO_ENGINE_B));
  const Instant start = Clock::now();
  auto report = run_scenario(pkg);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().report(), "Error: scénario trop long, phase Active\n");
  EXPECT_GE(Clock::now() - start, 20s);
  EXPECT_TRUE(pkg.running_engines().empty());
}

// A supervisor whose links send their commands to channels that the test reads instead of to
// engine processes; engine A is active.
struct ChannelSession {
  explicit ChannelSession(std::size_t a_capacity, Generation active = kFirstGeneration, SessionConfig config = {})
      : sup(link(active, a_capacity, to_a), std::move(config), events_channel.first,
            attack_channel.first, [](Supervisor&) -> Result<StepOutcome> { return StepOutcome::SkipDispatch; },
            Clock::now()) {}

  static EngineLink link(Generation engine, std::size_t capacity, std::optional<Receiver<EngineCommand>>& sent) {
    auto [commands, receiver] = bounded_channel<EngineCommand>(capacity);
    sent = std::move(receiver);
    EngineLink l;
    l.commands = std::make_unique<test::ChannelSink>(std::move(commands));
    l.generation = engine;
    l.last_frame_at = Clock::now();
    return l;
  }

  // Preparing, with engine B's link already there.
  void prepare_b() { SupervisorProbe::start_preparing(sup, kEngineB, link(kEngineB, kCommandQueue, to_b)); }

  // Every message queued so far, a batch's in its order.
  static std::vector<Message> take(std::optional<Receiver<EngineCommand>>& sent) {
    std::vector<Message> out;
    while (auto c = sent->try_recv()) {
      if (auto* one = std::get_if<Message>(&*c)) {
        out.push_back(std::move(*one));
      } else {
        for (auto& m : std::get<std::vector<Message>>(*c)) out.push_back(std::move(m));
      }
    }
    return out;
  }

  Status from(Generation engine, Message message) {
    return sup.handle_event(EngineMessage{engine, std::move(message)});
  }

  std::optional<Receiver<EngineCommand>> to_a, to_b;
  std::pair<Sender<SupervisorEvent>, Receiver<SupervisorEvent>> events_channel = bounded_channel<SupervisorEvent>(kEventQueue);
  std::pair<Sender<AttackCommand>, Receiver<AttackCommand>> attack_channel = unbounded_channel<AttackCommand>();
  Supervisor sup;
};

TEST(Handover, StandbyLaunchedAfterAnAbandonIsTerminated) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto b = launch_engine(pkg.dir(), kEngineB, pkg.key(), Fault::None);
  ASSERT_TRUE(b);
  EXPECT_EQ(pkg.running_engines().size(), 1u);
  ChannelSession s(kCommandQueue);
  // Prepared, then abandoned while B's launch was under way: the phase is Active again.
  SupervisorProbe::start_preparing(s.sup, kEngineB, std::nullopt);
  ASSERT_TRUE(s.sup.handle_event(StandbyLaunched{kEngineB, Error("lancement trop lent")}));
  EXPECT_TRUE(in_phase<handover::Idle>(s.sup.phase()));
  ASSERT_TRUE(s.sup.handle_event(StandbyLaunched{kEngineB, std::move(b->link)}));
  EXPECT_FALSE(SupervisorProbe::has_standby(s.sup));
  EXPECT_TRUE(pkg.running_engines().empty());
}

// B's greeting arrives between two ticks; A is asked for its state only after the next Tick, so
// that its snapshot (and so the switch) directly follows one of its pictures.
TEST(Handover, CaptureFollowsTheTickAfterTheStandbysGreeting) {
  ChannelSession s(kCommandQueue);
  s.prepare_b();
  ASSERT_TRUE(s.from(kEngineB, Hello{kProtocolVersion, kSchemaVersion, "B"}));
  EXPECT_TRUE(s.take(s.to_a).empty());
  ASSERT_TRUE(s.sup.tick());
  EXPECT_EQ(s.take(s.to_a), (std::vector<Message>{Delta{1, Tick{}}, Capture{}}));
  ASSERT_TRUE(s.sup.tick());
  EXPECT_EQ(s.take(s.to_a), (std::vector<Message>{Delta{2, Tick{}}}));
  EXPECT_TRUE(s.take(s.to_b).empty());
  EXPECT_TRUE(in_phase<handover::Preparing>(s.sup.phase()));
}

TEST(Handover, CaptureThatCannotBeQueuedAbandonsTheStandby) {
  ChannelSession s(1);  // room for the Tick only
  s.prepare_b();
  ASSERT_TRUE(s.from(kEngineB, Hello{kProtocolVersion, kSchemaVersion, "B"}));
  ASSERT_TRUE(s.sup.tick());
  EXPECT_TRUE(in_phase<handover::Idle>(s.sup.phase()));
  const auto& panne = s.sup.report().panne;
  ASSERT_TRUE(panne);
  EXPECT_EQ(panne->rfind("moteur A saturé ou fermé : ", 0), 0u) << *panne;
  EXPECT_EQ(s.take(s.to_b), (std::vector<Message>{Abort{}}));
  EXPECT_EQ(s.take(s.to_a), (std::vector<Message>{Delta{1, Tick{}}}));
}

// A catch-up longer than the standby's command queue reaches it whole and in order; a standby
// that then reads nothing fills its queue with the following Deltas and is abandoned.
TEST(Handover, CatchUpLongerThanTheQueueReachesTheStandbyWhichMustStillRead) {
  ChannelSession s(1024);
  s.prepare_b();
  for (std::uint64_t seq = 1; seq <= 237; ++seq) ASSERT_TRUE(SupervisorProbe::journal_event(s.sup, Tick{}));
  EXPECT_EQ(s.take(s.to_a).size(), 237u);
  EXPECT_TRUE(s.take(s.to_b).empty());  // B gets nothing before its catch-up
  State snapshot;
  snapshot.seq = 40;
  snapshot.tick = 40;
  ASSERT_TRUE(s.from(kFirstGeneration, Snapshot{snapshot}));
  EXPECT_TRUE(in_phase<handover::CatchingUp>(s.sup.phase()));
  std::vector<Message> expected{Snapshot{snapshot}};
  for (std::uint64_t seq = 41; seq <= 237; ++seq) expected.push_back(Delta{seq, Tick{}});
  EXPECT_EQ(s.take(s.to_b), expected);

  // From now on B reads nothing: the queue has room for 64 Deltas, the 65th is refused.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(s.sup.tick());
  EXPECT_TRUE(in_phase<handover::CatchingUp>(s.sup.phase()));
  ASSERT_TRUE(s.sup.tick());
  EXPECT_TRUE(in_phase<handover::Idle>(s.sup.phase()));
  EXPECT_EQ(s.sup.report().panne, "moteur B saturé ou fermé : sending on a full channel");
  EXPECT_EQ(s.sup.report().log.back().text, "ABANDON_B moteur B saturé ou fermé : sending on a full channel");
  EXPECT_EQ(s.take(s.to_b).size(), 64u);  // the Abort found no room either
  EXPECT_EQ(s.take(s.to_a).size(), 65u);  // A got every Tick
}

// What an engine let go still says (a retired engine of the same build lingers for up to
// 500 ms) is not the active engine's, whatever its letter: it is neither shown, counted nor
// acted on.
TEST(Handover, MessagesOfAnEngineLetGoAreDroppedWhateverItsBuild) {
  const Generation active{2, Build::A};
  const Generation retired{0, Build::A};
  State later;
  later.seq = 7;
  const std::pair<const char*, Result<Message>> cases[] = {
      {"frame", Message(Frame{later, Bytes(kPictureBytes, 1)})},
      {"end of output", Error("le moteur s'est arrêté")},
      {"action", Message(Action{1})},
      {"greeting", Message(Hello{kProtocolVersion, kSchemaVersion, "A"})},
      {"acknowledgement", Message(Ack{0})},
  };
  for (const auto& [what, message] : cases) {
    SCOPED_TRACE(what);
    ChannelSession s(kCommandQueue, active);
    ASSERT_TRUE(s.sup.handle_event(EngineMessage{retired, message}));
    EXPECT_FALSE(s.sup.active_frame());
    EXPECT_EQ(s.sup.report().images_A, 0u);
    EXPECT_TRUE(s.sup.report().actions.empty());
    EXPECT_FALSE(s.sup.report().panne);
    EXPECT_EQ(s.sup.report().log.size(), 1u);  // ACTIVE_A alone
    EXPECT_TRUE(in_phase<handover::Idle>(s.sup.phase()));
    EXPECT_TRUE(s.take(s.to_a).empty());
    // The active engine itself is still heard.
    ASSERT_TRUE(s.from(active, Frame{later, Bytes(kPictureBytes, 1)}));
    EXPECT_EQ(s.sup.report().images_A, 1u);
  }
}

// A launch that arrives after its handover was abandoned, while a later handover of the same
// build is being prepared: its engine is terminated, the later preparation left as it was.
TEST(Handover, ALaunchOfAnAbandonedHandoverLeavesTheNextOneUntouched) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto late = launch_engine(pkg.dir(), kEngineB, pkg.key(), Fault::None);
  ASSERT_TRUE(late);
  ChannelSession s(kCommandQueue);
  const Generation next{3, Build::B};
  SupervisorProbe::start_preparing(s.sup, next, std::nullopt);
  ASSERT_TRUE(s.sup.handle_event(StandbyLaunched{kEngineB, Error("lancement trop lent")}));
  ASSERT_TRUE(s.sup.handle_event(StandbyLaunched{kEngineB, std::move(late->link)}));
  EXPECT_TRUE(in_phase<handover::Preparing>(s.sup.phase()));
  EXPECT_FALSE(SupervisorProbe::has_standby(s.sup));
  EXPECT_FALSE(s.sup.report().panne);
  EXPECT_TRUE(pkg.running_engines().empty());
  // The launch it waits for is still taken.
  std::optional<Receiver<EngineCommand>> to_next;
  ASSERT_TRUE(s.sup.handle_event(StandbyLaunched{next, ChannelSession::link(next, kCommandQueue, to_next)}));
  EXPECT_TRUE(SupervisorProbe::has_standby(s.sup));
}

// The window's key R asks for a handover only where the session makes several; elsewhere it
// changes nothing.
TEST(Handover, TheHandoverKeyStartsAHandoverOnlyInASeries) {
  for (const std::uint32_t handovers : {1u, 2u}) {
    SCOPED_TRACE(handovers);
    SessionConfig config;
    config.settings.handovers = handovers;
    ChannelSession s(kCommandQueue, kFirstGeneration, std::move(config));
    ASSERT_TRUE(s.sup.handle_event(HandoverKey{}));
    ASSERT_TRUE(s.sup.handle_event(HandoverKey{}));  // coalesces with the first
    EXPECT_EQ(s.sup.handovers_started(), handovers == 1 ? 0u : 1u);
    EXPECT_EQ(in_phase<handover::Preparing>(s.sup.phase()), handovers != 1);
    EXPECT_EQ(s.sup.report().log.back().text, handovers == 1 ? "ACTIVE_A" : "PREPARING_B");
  }
}

}  // namespace
}  // namespace talo
