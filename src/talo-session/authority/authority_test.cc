/*
 * Drives the authority from the client's end: most tests start one, send it 8-byte ids and compare
 * each 13-byte reply with the expected id, status and hp. The arena limits are checked first
 * without a connection, since the hp values expected later follow from them. Tests that also look
 * at the journal or the holder lock the state's mutex, because the service works on the same
 * state. The last tests cover the connection's set-up and its end.
 */
#include "talo-session/authority/authority.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/io.h"
#include "talo-session/authority/authority_wire.h"

namespace talo {
namespace {

using namespace std::chrono_literals;
using carvelot::arena::ArenaError;
using carvelot::arena::Attack;

// The highest id is used as an ordinary one beside 0: neither end of the range is reserved.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();
// Written as plain bytes because AuthorityReply::status is a byte; the literals also pin the wire
// values, so renumbering ReplyStatus makes these tests fail.
constexpr std::uint8_t kValidated = 0;
constexpr std::uint8_t kRefused = 1;
constexpr std::uint8_t kUnavailable = 2;

// One blocking round trip. EXPECT is used because ASSERT needs a function returning void; after a
// failure the record, zeroed at the start, is still decoded and the caller's comparison runs too.
AuthorityReply ask(platform::Socket& client, std::uint64_t id) {
  EXPECT_TRUE(write_all(client, encode_request(id)));
  ReplyRecord record{};
  EXPECT_TRUE(read_exact(client, record));
  return decode_reply(record);
}

// Twelve action points at 2 per attack pay for six attacks. B falls from 100 to 40 hp and is still
// standing, so the seventh attack is refused for lack of points and not for want of a target.
TEST(AuthorityTest, TestArenaAllowsSixAttacks) {
  auto holder = build_test_arena(7);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->generation, 7u);
  EXPECT_EQ(holder->applied, 0u);
  auto& combat = holder->combat;
  for (std::uint64_t hp : {90, 80, 70, 60, 50, 40}) {
    // The count is read again for each attack, as each accepted one raises it.
    ASSERT_TRUE(combat.submit(combat.action_count(), Attack{}));
    EXPECT_EQ(combat.b().hp, hp);
  }
  auto seventh = combat.submit(combat.action_count(), Attack{});
  ASSERT_FALSE(seventh);
  EXPECT_EQ(seventh.error(), ArenaError::NoPoints);
  // The refused seventh attack leaves the count at 6.
  EXPECT_EQ(combat.action_count(), 6u);
}

// New ids validate until A's points are spent; replays come from the journal without spending
// any; refused ids are not recorded and are evaluated again; the authority keeps running.
TEST(AuthorityTest, ValidatesReplaysAndRefuses) {
  auto authority = start_authority();
  ASSERT_TRUE(authority) << authority.error().one_line();
  // Ids 0, kMaxId, 5, 6, 7 and 8 are new and spend 2 points each, 12 in all, so 9 and 10 are
  // refused. A replay gets the hp recorded for its own id: the second request for 0 answers 90
  // although B is already at 80.
  const std::vector<AuthorityReply> exchanges = {
      {0, kValidated, 90},      {kMaxId, kValidated, 80}, {0, kValidated, 90},  {5, kValidated, 70},
      {kMaxId, kValidated, 80}, {6, kValidated, 60},      {7, kValidated, 50},  {8, kValidated, 40},
      {9, kRefused, 0},         {9, kRefused, 0},         {0, kValidated, 90},  {10, kRefused, 0},
      {8, kValidated, 40},
  };
  for (const AuthorityReply& expected : exchanges) {
    EXPECT_EQ(ask(authority->client(), expected.id), expected) << "id " << expected.id;
  }
  // The service shares this state, so it is read under the lock. Declared after the authority, the
  // lock is released before the authority is destroyed.
  std::lock_guard lock(authority->state()->mutex);
  const AuthorityState& state = authority->state()->state;
  // The order is that of validation, not of the ids: kMaxId stands before 5. Replays add no second
  // entry and the refused 9 and 10 leave none.
  EXPECT_EQ(state.journal, (std::vector<JournalEntry>{{0, 90}, {kMaxId, 80}, {5, 70}, {6, 60}, {7, 50}, {8, 40}}));
  const auto* holder = std::get_if<RulesHolder>(&state.holder);
  ASSERT_NE(holder, nullptr);
  // Equal to the journal's size: neither replays nor refusals move it.
  EXPECT_EQ(holder->applied, 6u);
  EXPECT_EQ(holder->combat.action_count(), 6u);
}

// All 24 bytes go out in one write, so the service must cut the stream into 8-byte records and
// keep what follows the first.
TEST(AuthorityTest, RequestsSentTogetherAreAnsweredInOrder) {
  auto authority = start_authority();
  ASSERT_TRUE(authority);
  std::array<std::uint8_t, 24> requests{};
  for (std::uint64_t i = 0; i < 3; ++i) {
    const RequestRecord r = encode_request(100 + i);
    std::copy(r.begin(), r.end(), requests.begin() + static_cast<std::ptrdiff_t>(8 * i));
  }
  ASSERT_TRUE(write_all(authority->client(), requests));
  for (std::uint64_t i = 0; i < 3; ++i) {
    ReplyRecord record{};
    ASSERT_TRUE(read_exact(authority->client(), record));
    // Ids 100, 101 and 102 get 90, 80 and 70 hp, which shows the order of evaluation as well as
    // that of the replies.
    EXPECT_EQ(decode_reply(record), (AuthorityReply{100 + i, kValidated, static_cast<std::int32_t>(90 - 10 * i)}));
  }
}

// Each state holds attack 41 in its journal. An internal error on the first new id stops the
// authority: that id and every later new one are unavailable, while 41 is still answered.
TEST(AuthorityTest, StoppedAuthorityStillAnswersRecordedIds) {
  // Sets the count without playing any attack: the combat is still at 100 hp. The first new id
  // therefore gives 90, whatever hp the journal records for 41.
  auto holder_with = [](std::uint64_t generation, std::uint64_t applied) -> AuthorityHolder {
    auto holder = build_test_arena(generation);
    EXPECT_TRUE(holder);
    holder->applied = applied;
    return std::move(*holder);
  };
  // Generation and applied count fit the starting state, so only the hp can fail: 2^40 less 10
  // does not fit the reply's 32-bit field. Two cells are enough to put B within A's range of 1.
  auto holder_with_huge_hp = []() -> AuthorityHolder {
    carvelot::arena::Fighter a{.hp = 100, .damage = 10, .x = 0, .y = 0, .range = 1, .action_points = 12, .attack_cost = 2};
    carvelot::arena::Fighter b = a;
    b.x = 1;
    b.hp = std::uint64_t{1} << 40;
    auto combat = carvelot::arena::Combat::create(*carvelot::arena::Grid::create(2, 1, {}), a, b, 1);
    EXPECT_TRUE(combat);
    return RulesHolder{std::move(*combat), 1, 1};
  };
  // The holder is a function so that it is built inside the loop, where a failure while building
  // it is reported under the case's name.
  struct Case {
    std::string name;
    std::function<AuthorityHolder()> holder;
    std::uint8_t first_new_status;
    std::int32_t first_new_hp;
  };
  const std::vector<Case> cases = {
      {"holder of the active generation", [&] { return holder_with(1, 1); }, kValidated, 90},
      {"holder of another generation", [&] { return holder_with(2, 1); }, kUnavailable, 0},
      {"journal entry the holder has not seen", [&] { return holder_with(1, 0); }, kUnavailable, 0},
      {"hp beyond 32 bits", holder_with_huge_hp, kUnavailable, 0},
      {"stopped from the start", [] { return Stopped{}; }, kUnavailable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal has one entry and the active generation is 1; a holder passes only with
    // generation 1 and an applied count of 1.
    auto authority = start_authority({.initial_state = AuthorityState{{{41, 77}}, 1, c.holder()}});
    ASSERT_TRUE(authority);
    platform::Socket& client = authority->client();
    // The order matters: 42 sets off the error, 41 shows that the journal still answers, and 43
    // shows that the stop lasts.
    EXPECT_EQ(ask(client, 42), (AuthorityReply{42, c.first_new_status, c.first_new_hp}));
    EXPECT_EQ(ask(client, 41), (AuthorityReply{41, kValidated, 77}));
    const bool stopped = c.first_new_status == kUnavailable;
    EXPECT_EQ(ask(client, 43), (AuthorityReply{43, stopped ? kUnavailable : kValidated, stopped ? 0 : 80}));
    EXPECT_EQ(ask(client, 41), (AuthorityReply{41, kValidated, 77}));
    std::lock_guard lock(authority->state()->mutex);
    EXPECT_EQ(std::holds_alternative<Stopped>(authority->state()->state.holder), stopped);
    // A running authority adds 42 and 43 to 41; a stopped one records nothing more.
    EXPECT_EQ(authority->state()->state.journal.size(), stopped ? 1u : 3u);
  }
}

// Connections queue in the order they were made: the foreign one before the own client, and
// another after it.
TEST(AuthorityTest, ForeignConnectionDuringSetUpIsClosed) {
  auto listener = platform::Listener::bind_loopback();
  ASSERT_TRUE(listener);
  auto address = listener->local_address();
  ASSERT_TRUE(address);
  auto foreign = platform::Socket::connect(*address);
  ASSERT_TRUE(foreign);
  // If the foreign connection were left open, the read below would fail after 5 seconds instead of
  // hanging.
  ASSERT_TRUE(foreign->set_receive_timeout(5s));
  auto own = platform::Socket::connect(*address);
  ASSERT_TRUE(own);
  auto later = platform::Socket::connect(*address);
  ASSERT_TRUE(later);

  // The own client is recognised by its local address, which is the peer address seen on the
  // accepting side.
  auto server = accept_own_client(*listener, *own->local_address());
  ASSERT_TRUE(server);
  std::array<std::uint8_t, 1> byte{};
  auto at_foreign = foreign->read(byte);
  ASSERT_TRUE(at_foreign) << at_foreign.error().one_line();
  // Zero bytes read means end of stream: the foreign connection was closed.
  EXPECT_EQ(*at_foreign, 0u);

  // A byte sent through the accepted socket must come out at the own client, which rules out
  // having accepted the later one. Clearing the byte in between proves that the value was
  // received.
  byte[0] = 0x5a;
  ASSERT_TRUE(write_all(*server, byte));
  byte[0] = 0;
  ASSERT_TRUE(read_exact(*own, byte));
  EXPECT_EQ(byte[0], 0x5a);
}

TEST(AuthorityTest, ReleaseReturnsAfterTheServiceEnded) {
  auto authority = start_authority();
  ASSERT_TRUE(authority);
  EXPECT_EQ(ask(authority->client(), 1), (AuthorityReply{1, kValidated, 90}));
  // A weak pointer watches the state without keeping it alive; a shared one here would make the
  // check below fail.
  std::weak_ptr<SharedAuthorityState> state = authority->state();
  authority->release();
  // The service thread held the state until its loop ended.
  EXPECT_TRUE(state.expired());
  EXPECT_FALSE(authority->client().is_open());
}

}  // namespace
}  // namespace talo
