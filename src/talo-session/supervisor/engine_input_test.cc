#include "talo-session/supervisor/engine_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo {
namespace {

Message tick(std::uint64_t seq) { return Delta{seq, Tick{}}; }

struct Started {
  platform::PipeEnd read_end;
  std::unique_ptr<EngineInput> input;
};

Started start(std::size_t capacity) {
  auto pipe = platform::create_pipe();
  EXPECT_TRUE(pipe);
  auto input = EngineInput::start(std::move(pipe->write_end), capacity, "talo-vers-test");
  EXPECT_TRUE(input);
  return Started{std::move(pipe->read_end), std::move(*input)};
}

// Everything the pipe carries until its writer closes it.
std::vector<Message> read_all(platform::PipeEnd& in) {
  std::vector<Message> got;
  for (;;) {
    auto m = read_message(in);
    EXPECT_TRUE(m) << m.error().one_line();
    if (!m || !*m) return got;
    got.push_back(std::move(**m));
  }
}

// Nobody reads: the first messages go straight into the pipe, then the writer thread fills
// what room is left and waits, then the queue fills and refuses (a refusal is only final once it
// lasts: the writer may just not have caught up yet). Read afterwards, the pipe holds every
// message taken, in the order sent, single ones and a batch alike, and ends once the input is
// dropped.
TEST(EngineInput, KeepsTheOrderAcrossDirectAndQueuedWritesAndRefusesWhenFull) {
  Started s = start(8);
  std::vector<Message> taken;
  Status refused;
  int refusals_in_a_row = 0;
  for (std::uint64_t seq = 1; refusals_in_a_row < 50 && seq < 100000;) {
    std::vector<Message> next;
    if (seq % 500 == 0) {
      next = {tick(seq), tick(seq + 1), Capture{}};
      refused = s.input->send(next);
    } else {
      next = {tick(seq)};
      refused = s.input->send(next.front());
    }
    if (refused) {
      taken.insert(taken.end(), next.begin(), next.end());
      seq += next.size() == 1 ? 1 : 2;
      refusals_in_a_row = 0;
    } else {
      ++refusals_in_a_row;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sending on a full channel");
  s.input.reset();
  const std::vector<Message> got = read_all(s.read_end);
  ASSERT_EQ(got.size(), taken.size());
  EXPECT_TRUE(got == taken);
}

// The engine's end of the pipe is gone: the write of the first message fails, which closes the
// input; that message was taken, the next ones are refused as sent on a closed channel.
TEST(EngineInput, AFailedWriteClosesTheInput) {
  Started s = start(8);
  s.read_end.close();
  EXPECT_TRUE(s.input->send(tick(1)));
  // Written straight away on Linux; on Windows by the writer thread, a moment later.
  Status next;
  for (std::uint64_t seq = 2; next && seq < 2000; ++seq) {
    next = s.input->send(tick(seq));
    if (next) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message(), "sending on a closed channel");
}

}  // namespace
}  // namespace talo
