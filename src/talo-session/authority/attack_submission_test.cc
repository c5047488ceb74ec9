/*
 * Exercises the submission thread against a live authority, then the two socket functions on a
 * bare connection. The Submission fixture moves an authority into a thread, feeds it commands and
 * turns each verdict into an Outcome that compares with plain values. It keeps a weak reference to
 * the authority's state, which expires once both the handle and the service thread have let go, so
 * a test can tell that the service is gone. The bare pairs let a test write reply bytes and read
 * request bytes itself.
 */
#include "talo-session/authority/attack_submission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/system_error.h"
#include "talo-session/authority/authority_wire.h"

namespace talo {

// Has to stay in talo, outside the unnamed namespace: GoogleTest finds it by argument-dependent
// lookup in the namespace of ValidatedAttack.
void PrintTo(const ValidatedAttack& v, std::ostream* os) { *os << "{" << v.id << ", " << v.hp << "}"; }

namespace {

using namespace std::chrono_literals;

// The system's texts for a receive that timed out and a send on a shut-down socket.
#ifdef _WIN32
const std::string kTimedOut = platform::system_error(10060).message();          // WSAETIMEDOUT
const std::string kSendAfterShutdown = platform::system_error(10058).message();  // WSAESHUTDOWN
#else
const std::string kTimedOut = "Resource temporarily unavailable (os error 11)";
const std::string kSendAfterShutdown = "Broken pipe (os error 32)";
#endif

// A verdict as a test expects it: a validated attack, or the one-line text of the error.
using Outcome = std::variant<ValidatedAttack, std::string>;

Outcome seen(const AttackVerdict& v) {
  if (v.result) return *v.result;
  return v.result.error().one_line();
}

// A submission thread over an authority, as the session starts it, with a channel of
// verdicts in place of the supervisor's events.
struct Submission {
  // The state is taken as a weak pointer before the handle moves into the thread, so the fixture
  // never prolongs the authority's life. The thread's lambda is mutable because it moves its
  // captures on into run_attack_submission, where Event is deduced as AttackVerdict.
  explicit Submission(AuthorityHandle authority) : state(authority.state()) {
    auto [commands_tx, commands_rx] = unbounded_channel<AttackCommand>();
    auto [verdicts_tx, verdicts_rx] = bounded_channel<AttackVerdict>(64);
    commands = std::move(commands_tx);
    verdicts = std::move(verdicts_rx);
    thread = std::thread([rx = std::move(commands_rx), tx = std::move(verdicts_tx), a = std::move(authority)]() mutable {
      run_attack_submission(std::move(rx), std::move(tx), std::move(a));
    });
  }
  ~Submission() {
    // Dropping the sender ends the loop's recv. Joining first would wait for a thread that is
    // itself waiting for commands.
    commands.reset();
    if (thread.joinable()) thread.join();
  }

  void post(std::vector<AttackCommand> list) {
    for (auto& c : list) ASSERT_TRUE(commands.send(std::move(c)));
  }
  Outcome next() {
    // Ten seconds leaves room for the session authority's five-second time-out. A missing verdict
    // comes back as text, so it fails the caller's comparison instead of hanging the test.
    auto v = verdicts.recv_timeout(10s);
    if (!v) return "no verdict: " + to_error(v.error()).one_line();
    return seen(*v);
  }

  std::weak_ptr<SharedAuthorityState> state;
  Sender<AttackCommand> commands;
  Receiver<AttackVerdict> verdicts;
  std::thread thread;
};

AuthorityHandle fresh_authority(std::chrono::milliseconds receive_timeout = kAuthorityReceiveTimeout) {
  auto holder = build_test_arena(1);
  EXPECT_TRUE(holder);
  auto authority = start_authority({AuthorityState{{}, 1, std::move(*holder)}, receive_timeout});
  EXPECT_TRUE(authority);
  return std::move(*authority);
}

AuthorityHandle stopped_authority() {
  auto authority = start_authority({.initial_state = AuthorityState{{}, 1, Stopped{}}});
  EXPECT_TRUE(authority);
  return std::move(*authority);
}

// Each case posts its commands, reads exactly the expected verdicts, then closes the command
// channel: the thread ends having posted nothing more (submissions report nothing) and the
// authority's service has ended with it.
TEST(AttackSubmissionTest, VerdictsInRequestOrder) {
  const AwaitVerdict await;
  struct Case {
    std::string name;
    // A factory rather than a handle: the handle owns a thread and can't be copied, while an
    // initializer list copies its elements into the vector.
    std::function<AuthorityHandle()> authority;
    std::vector<AttackCommand> commands;
    std::vector<Outcome> verdicts;
  };
  // Each new attack takes 10 from B's 100 hit points and costs A 2 of its 12 action points. Six
  // therefore pass, leaving 100 - 6 * 10 = 40, and the seventh finds no points left. A repeated id
  // gets its recorded answer: in the third case 8 still reports 90 after 9 has brought B down to
  // 80. Ids need not be in ascending order.
  const std::vector<Case> cases = {
      {"six validated, then refused by the rules",
       [] { return fresh_authority(); },
       {SubmitAttack{1}, SubmitAttack{2}, SubmitAttack{3}, SubmitAttack{4}, SubmitAttack{5}, SubmitAttack{6},
        SubmitAttack{7}, await, await, await, await, await, await, await},
       {ValidatedAttack{1, 90}, ValidatedAttack{2, 80}, ValidatedAttack{3, 70}, ValidatedAttack{4, 60},
        ValidatedAttack{5, 50}, ValidatedAttack{6, 40}, "attaque 7 refusée par les règles du combat"}},
      {"one id submitted twice",
       [] { return fresh_authority(); },
       {SubmitAttack{1}, SubmitAttack{1}, await, await, SubmitAttack{2}, await},
       {ValidatedAttack{1, 90}, ValidatedAttack{1, 90}, ValidatedAttack{2, 80}}},
      {"submissions and awaits interleaved",
       [] { return fresh_authority(); },
       {SubmitAttack{8}, await, SubmitAttack{9}, SubmitAttack{8}, await, await},
       {ValidatedAttack{8, 90}, ValidatedAttack{9, 80}, ValidatedAttack{8, 90}}},
      {"authority unavailable",
       stopped_authority,
       {SubmitAttack{9}, await},
       {"attaque 9 non validée, autorité indisponible"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Submission s(c.authority());
    s.post(c.commands);
    for (const Outcome& expected : c.verdicts) EXPECT_EQ(s.next(), expected);
    s.commands.reset();
    // The join comes before try_recv so that whatever the thread could still post is already in
    // the channel, and its sender is gone, which makes Closed the expected failure.
    s.thread.join();
    auto extra = s.verdicts.try_recv();
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(), RecvFailure::Closed);
    EXPECT_TRUE(s.state.expired());
  }
}

TEST(AttackSubmissionTest, AwaitWithoutSubmissionTimesOutAndTheThreadGoesOn) {
  Submission s(fresh_authority(100ms));
  s.post({AwaitVerdict{}});
  EXPECT_EQ(s.next(), Outcome("attente de l'acquittement: " + kTimedOut));
  // The time-out consumed no bytes and left the connection open, so the next request and reply
  // still pair up; as the first attack on this arena, id 3 leaves B at 90.
  s.post({SubmitAttack{3}, AwaitVerdict{}});
  EXPECT_EQ(s.next(), Outcome(ValidatedAttack{3, 90}));
}

// The one slow test: the session's own authority waits five seconds for a reply.
TEST(AttackSubmissionTest, SessionAuthorityWaitsFiveSeconds) {
  auto authority = start_authority();
  ASSERT_TRUE(authority);
  Submission s(std::move(*authority));
  const auto start = std::chrono::steady_clock::now();
  s.post({AwaitVerdict{}});
  EXPECT_EQ(s.next(), Outcome("attente de l'acquittement: " + kTimedOut));
  // The bound sits half a second below the nominal five to tolerate timer inaccuracy; the
  // ten-second limit in next() caps the wait from above.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
}

TEST(AttackSubmissionTest, ClosedEventChannelEndsTheThread) {
  Submission s(fresh_authority());
  s.verdicts.reset();
  // The submission reports nothing, so the thread survives until it has received the await; both
  // sends thus succeed whatever the timing. Posting that await's verdict then fails and ends the
  // loop, although the command sender is still open.
  s.post({SubmitAttack{1}, AwaitVerdict{}});
  s.thread.join();
  EXPECT_TRUE(s.state.expired());
}

struct RawPair {
  platform::Socket near;
  platform::Socket far;
};

RawPair raw_pair() {
  auto listener = platform::Listener::bind_loopback();
  EXPECT_TRUE(listener);
  auto near = platform::Socket::connect(*listener->local_address());
  EXPECT_TRUE(near);
  auto far = listener->accept();
  EXPECT_TRUE(far);
  return {std::move(*near), std::move(far->socket)};
}

TEST(AttackSubmissionTest, AwaitVerdictReadsOneReply) {
  struct Case {
    AuthorityReply reply;
    Outcome verdict;
  };
  // The values sit at the edges of the format: a negative hp keeps its sign, the largest 64-bit id
  // prints unsigned, and the hp of 17 sent with status 255 is ignored.
  const std::vector<Case> cases = {
      {{0x0102030405060708, 0, -5}, ValidatedAttack{0x0102030405060708, -5}},
      {{~std::uint64_t{0}, 1, 0}, "attaque 18446744073709551615 refusée par les règles du combat"},
      {{3, 2, 0}, "attaque 3 non validée, autorité indisponible"},
      {{4, 255, 17}, "attaque 4 non validée, autorité indisponible"},
  };
  for (const auto& c : cases) {
    RawPair p = raw_pair();
    ASSERT_TRUE(write_all(p.far, encode_reply(c.reply)));
    EXPECT_EQ(seen(AttackVerdict{await_verdict(p.near)}), c.verdict);
  }
  const ReplyRecord full = encode_reply({5, 0, 90});
  RawPair p = raw_pair();
  ASSERT_TRUE(write_all(p.far, std::span(full).first(12)));
  // Closing ends the stream one byte short of the 13 expected. This pair has no receive time-out
  // set, so with the far end left open the read would wait for that byte.
  p.far.close();
  EXPECT_EQ(seen(AttackVerdict{await_verdict(p.near)}), Outcome("attente de l'acquittement: failed to fill whole buffer"));
}

TEST(AttackSubmissionTest, SubmissionWritesTheRequestOrReportsTheFailure) {
  RawPair p = raw_pair();
  EXPECT_FALSE(serve_attack_command(SubmitAttack{0x0102030405060708}, p.near).has_value());
  RequestRecord request{};
  ASSERT_TRUE(read_exact(p.far, request));
  // The id travels least significant byte first: 0x08 leads and 0x01 comes last.
  EXPECT_EQ(request, (RequestRecord{8, 7, 6, 5, 4, 3, 2, 1}));

  // Shutting down the writing side itself makes the next send fail at once. After a mere close by
  // the peer, a first send can still succeed.
  ASSERT_TRUE(p.near.shutdown_both());
  auto verdict = serve_attack_command(SubmitAttack{1}, p.near);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ(seen(*verdict), Outcome("envoi de l'attaque: " + kSendAfterShutdown));
}

}  // namespace
}  // namespace talo
