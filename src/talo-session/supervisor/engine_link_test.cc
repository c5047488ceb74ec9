/*
 * Runs engine processes from temporary test packages and checks the link from launch to exit. Each
 * engine is launched together with its reader, and the tests then send commands, take events from
 * the channel in order and poll for the exit text. Fixture engines stand in where a test needs a
 * special behaviour, such as exiting early or reading late. The waits are bounded, so an engine
 * that hangs fails a test instead of blocking it.
 */
#include "talo-session/supervisor/engine_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "talo-session/supervisor/supervisor_event.h"
#include "talo-session/supervisor/testing/test_package.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using test::fixture;
using test::real_engine;
using test::TestPackage;

constexpr Generation kEngineB{1, Build::B};

// Members are destroyed in reverse order: the receiver goes first, so a reader that still has
// something to send finds the channel closed and stops, then the link terminates the engine.
struct LinkedEngine {
  EngineLink link;
  Receiver<SupervisorEvent> events;
};

LinkedEngine launch_linked(const TestPackage& pkg, Generation engine, Fault fault = Fault::None) {
  auto [tx, rx] = bounded_channel<SupervisorEvent>(kEventQueue);
  auto launched = launch_engine(pkg.dir(), engine, pkg.key(), fault);
  EXPECT_TRUE(launched) << launched.error().report();
  // The only sender moves into the reader, so the channel closes when the reader ends. The first
  // test relies on this.
  EXPECT_TRUE(start_engine_reader(std::move(launched->output), engine, std::move(tx)));
  return {std::move(launched->link), std::move(rx)};
}

// The next event, which must be a message or an error of `engine`.
Result<Message> next_message(Receiver<SupervisorEvent>& events, Generation engine) {
  // A timeout comes back as an error, just like the engine's end. Tests that expect the end
  // therefore compare the error's text as well.
  auto event = events.recv_timeout(5s);
  if (!event) return to_error(event.error());
  auto* m = std::get_if<EngineMessage>(&*event);
  EXPECT_TRUE(m);
  EXPECT_EQ(m->from, engine);
  return std::move(m->message);
}

std::string wait_for_exit(EngineLink& link) {
  // 2500 polls 2 ms apart give the engine about five seconds. The text returned after that matches
  // no expected exit text, so the caller's comparison fails.
  for (int i = 0; i < 2500; ++i) {
    auto exited = poll_exit(link);
    EXPECT_TRUE(exited);
    if (exited && *exited) return **exited;
    std::this_thread::sleep_for(2ms);
  }
  return "still running";
}

TEST(EngineLink, EngineExitingAfterItsGreetingGivesHelloThenTheEndAndNothingMore) {
  TestPackage pkg(fixture("greet-then-exit"), real_engine(TALO_ENGINE_B));
  auto engine = launch_linked(pkg, kFirstGeneration);
  auto hello = next_message(engine.events, kFirstGeneration);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, Message(Hello{1, 1, "A"}));
  auto end = next_message(engine.events, kFirstGeneration);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().report(), "Error: le moteur s'est arrêté\n");
  // The reader has stopped and dropped its sender: the channel is closed, nothing more comes.
  EXPECT_EQ(engine.events.recv_timeout(5s).error(), RecvFailure::Closed);
  // The output can end slightly before the process does, so the exit is polled for rather than
  // read once.
  EXPECT_EQ(wait_for_exit(engine.link), "exit code: 0");
}

TEST(EngineLink, FullQueueRefusesWithoutWaitingAndRecoversOnceTheEngineReads) {
  TestPackage pkg(fixture("slow-reader"), real_engine(TALO_ENGINE_B));
  auto engine = launch_linked(pkg, kFirstGeneration);
  const Message big = Frame{State{}, Bytes(kPictureBytes)};  // fills the pipe after a frame or two
  int accepted = 0;
  Status sent;
  while ((sent = send_to_engine(engine.link, big)) && accepted < 1000) ++accepted;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "moteur A saturé ou fermé : sending on a full channel");
  // The queue holds 64 commands. A few more can be accepted: one that the writer has taken out and
  // is blocked on, and the frame or two already in the pipe. The bound of 70 leaves some room for
  // these, and shows that sends stop being accepted soon after the queue is full.
  EXPECT_GE(accepted, 64);
  EXPECT_LE(accepted, 70);
  // The engine starts reading after a second: room is made and sends succeed again.
  bool recovered = false;
  // Allows at least five seconds, well over the engine's one-second delay. A refused Ack is not
  // queued, so trying again does not pile up messages.
  for (int i = 0; i < 500 && !recovered; ++i) {
    std::this_thread::sleep_for(10ms);
    recovered = static_cast<bool>(send_to_engine(engine.link, Ack{1}));
  }
  EXPECT_TRUE(recovered);
}

// Single messages and a batch longer than the queue, in the order queued.
TEST(EngineLink, CloseCommandsDeliversTheQueueThenEndsTheInput) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto engine = launch_linked(pkg, kFirstGeneration);
  ASSERT_TRUE(send_to_engine(engine.link, Snapshot{State{}}));
  for (std::uint64_t seq = 1; seq <= 5; ++seq) ASSERT_TRUE(send_to_engine(engine.link, Delta{seq, Tick{}}));
  std::vector<Message> batch;
  // Runs from 6 to 70, which is 65 messages, one more than the queue has places. The batch is
  // accepted because it counts as one entry.
  for (std::uint64_t seq = 6; seq <= 6 + kCommandQueue; ++seq) batch.push_back(Delta{seq, Tick{}});
  ASSERT_TRUE(send_batch_to_engine(engine.link, std::move(batch)));
  // One past the batch: 7 + 64 = 71. It shows that a single message sent after a batch is also
  // written after it.
  const std::uint64_t last = 7 + kCommandQueue;
  ASSERT_TRUE(send_to_engine(engine.link, Delta{last, Tick{}}));
  close_commands(engine.link);
  for (auto refused : {send_to_engine(engine.link, Delta{last + 1, Tick{}}),
                       send_batch_to_engine(engine.link, {Delta{last + 1, Tick{}}})}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "moteur fermé");
  }

  ASSERT_TRUE(next_message(engine.events, kFirstGeneration));  // Hello
  // The engine answers each message with a frame: 0 for the snapshot, 1 to 5 for the single
  // deltas, 6 to 70 for the batch and 71 for the last one. A lost, repeated or reordered message
  // would break the sequence.
  for (std::uint64_t seq = 0; seq <= last; ++seq) {
    auto frame = next_message(engine.events, kFirstGeneration);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(std::holds_alternative<Frame>(*frame));
    EXPECT_EQ(std::get<Frame>(*frame).state.seq, seq);
  }
  EXPECT_EQ(next_message(engine.events, kFirstGeneration).error().message(), "le moteur s'est arrêté");
  // The engine was not terminated: it saw its input end and exited by itself, having answered
  // everything.
  EXPECT_EQ(wait_for_exit(engine.link), "exit code: 0");
}

TEST(EngineLink, FaultArgumentsReachTheEngineAndAnAbortIsASignal) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto engine = launch_linked(pkg, kEngineB, Fault::Preparation);
  auto hello = next_message(engine.events, kEngineB);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, Message(Hello{1, 1, "B"}));
  ASSERT_TRUE(send_to_engine(engine.link, Snapshot{State{}}));  // the fault fires: no frame
  EXPECT_EQ(next_message(engine.events, kEngineB).error().message(), "le moteur s'est arrêté");
  // The reader reports an abort and a normal exit with the same text, so only the exit status
  // tells them apart.
  EXPECT_EQ(wait_for_exit(engine.link), test::kFaultExitText);
}

TEST(EngineLink, BuildThatDoesNotVerifyStartsNoProcess) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  // One byte added after the package was made is enough to change the digest, while the manifest
  // stays as it was.
  std::ofstream(std::filesystem::path(pkg.dir()) / "B" / kEngineFileName, std::ios::app) << 'x';
  // Called directly, because launch_linked expects the launch to succeed.
  auto launched = launch_engine(pkg.dir(), kEngineB, pkg.key(), Fault::None);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message(), "binaire différent du manifeste");
  EXPECT_TRUE(pkg.running_engines().empty());
}

#ifndef _WIN32
// Read from /proc; on Windows the process tests show that only the standard handles are passed.
TEST(EngineLink, EnginesHoldOnlyTheirStandardDescriptors) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  auto a = launch_linked(pkg, kFirstGeneration);
  auto b = launch_linked(pkg, kEngineB);  // started while A runs: must not hold A's pipes
  ASSERT_TRUE(next_message(a.events, kFirstGeneration));
  ASSERT_TRUE(next_message(b.events, kEngineB));  // both greeted, so both are past exec
  for (auto* link : {&a.link, &b.link}) {
    std::set<std::string> fds;
    // This lists the engine's descriptors from the test process, so the one opened for the listing
    // itself is not among them.
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(link->process.id()) + "/fd"))
      fds.insert(e.path().filename().string());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << link->generation.letter();
  }
  // A sees the end of its input as soon as its own commands close, whatever B holds.
  close_commands(a.link);
  // Had B inherited the write end of A's input, A would never see the end, and this would be a
  // timeout with another text.
  EXPECT_EQ(next_message(a.events, kFirstGeneration).error().message(), "le moteur s'est arrêté");
}
#endif

TEST(EngineLink, DroppingALinkTerminatesItsEngine) {
  TestPackage pkg(real_engine(TALO_ENGINE_A), real_engine(TALO_ENGINE_B));
  {
    auto engine = launch_linked(pkg, kFirstGeneration);
    ASSERT_TRUE(next_message(engine.events, kFirstGeneration));
    EXPECT_EQ(pkg.running_engines().size(), 1u);
  }
  // Checked at once, without polling, because dropping the link waits for the process to end.
  EXPECT_TRUE(pkg.running_engines().empty());
}

}  // namespace
}  // namespace talo
