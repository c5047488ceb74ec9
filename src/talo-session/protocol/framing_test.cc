#include "talo-session/protocol/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "platform/runtime.h"
#include "platform/system_error.h"
#include "talo-session/protocol/codec.h"

namespace talo {
namespace {

using platform::PipeEnd;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes prefix(std::uint32_t length) {
  Bytes out;
  put_u32(out, length);
  return out;
}

struct Pipe {
  Pipe() {
    auto made = platform::create_pipe();
    EXPECT_TRUE(made);
    if (made) {
      read_end = std::move(made->read_end);
      write_end = std::move(made->write_end);
    }
  }
  PipeEnd read_end;
  PipeEnd write_end;
};

// The system's texts for reading a write end and for writing into a pipe nobody reads.
#ifdef _WIN32
const std::string kReadOfWriteEnd = platform::system_error(5).message();   // ERROR_ACCESS_DENIED
const std::string kWriteIntoClosed = platform::system_error(232).message();  // ERROR_NO_DATA
#else
const std::string kReadOfWriteEnd = "Bad file descriptor (os error 9)";
const std::string kWriteIntoClosed = "Broken pipe (os error 32)";
#endif

// Writes `bytes` into the pipe from another thread, `chunk` bytes per write, then closes it.
std::thread feed(PipeEnd& out, Bytes bytes, std::size_t chunk) {
  return std::thread([&out, bytes = std::move(bytes), chunk] {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      if (!write_all(out, std::span(bytes).subspan(at, n))) break;
    }
    out.close();
  });
}

// Reads messages until the end of the stream: each one as its text form, each error as
// "error: " and its one-line form, the end as "end".
template <class In>
std::vector<std::string> outcomes(In& in) {
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto got = read_message(in);
    if (!got) {
      seen.push_back("error: " + got.error().one_line());
    } else if (!*got) {
      seen.push_back("end");
      break;
    } else {
      seen.push_back(debug_text(**got));
    }
  }
  return seen;
}

// Every case is read both through a bare pipe (the host) and through the buffered reader
// (the engine), written in one piece and one byte at a time.
TEST(Framing, ReadsMessagesAndTellsTheEndOfTheStreamFromErrors) {
  const Bytes commit = encode_message(Commit{41});
  const Bytes delta = encode_message(Delta{5, Sent{3}});
  const Bytes big_capture = cat({prefix(kMaxBodyBytes), Bytes{5}, Bytes(kMaxBodyBytes - 1, 0)});
  // Bodies of a frame's length, whose picture is read apart from the rest: the same checks.
  Bytes frame_head = encode_message(Snapshot{State{}});
  frame_head[4] = kFrameTag;
  frame_head.erase(frame_head.begin(), frame_head.begin() + 4);
  Bytes bad_option = frame_head;
  bad_option[1 + 12] = 2;  // the presence byte of attack_from
  const Bytes frame_length = prefix(static_cast<std::uint32_t>(kFrameBodyBytes));
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"empty", {}, {"end"}},
      {"one prefix byte", {6}, {"end"}},
      {"two prefix bytes", {6, 0}, {"end"}},
      {"three prefix bytes", {6, 0, 0}, {"end"}},
      {"two messages", cat({commit, delta}), {"Commit { seq: 41 }", "Delta { seq: 5, event: Sent(3) }", "end"}},
      {"end inside the second prefix", cat({commit, {9, 0}}), {"Commit { seq: 41 }", "end"}},
      {"length 0", prefix(0), {"error: taille de message refusée (0)", "end"}},
      {"length 65793", prefix(65793), {"error: taille de message refusée (65793)", "end"}},
      {"length 65792 is read", big_capture, {"error: octets en trop dans le message", "end"}},
      {"body cut short", cat({prefix(9), {8, 1, 2}}), {"error: message interrompu: failed to fill whole buffer", "end"}},
      {"prefix without body", prefix(9), {"error: message interrompu: failed to fill whole buffer", "end"}},
      {"refused body consumes its frame", cat({prefix(2), {5, 0}, commit}),
       {"error: octets en trop dans le message", "Commit { seq: 41 }", "end"}},
      {"frame with a bad state", cat({frame_length, bad_option, Bytes(kPictureBytes, 1), commit}),
       {"error: option invalide", "Commit { seq: 41 }", "end"}},
      {"another tag at a frame's length", cat({frame_length, Bytes{12}, Bytes(kFrameBodyBytes - 1, 0), commit}),
       {"error: octets en trop dans le message", "Commit { seq: 41 }", "end"}},
      {"frame cut inside its picture", cat({frame_length, frame_head, Bytes(100, 1)}),
       {"error: message interrompu: failed to fill whole buffer", "end"}},
      {"frame cut inside its head", cat({frame_length, Bytes(frame_head.begin(), frame_head.begin() + 20)}),
       {"error: message interrompu: failed to fill whole buffer", "end"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {c.stream.size() + 1, std::size_t{1}}) {
      for (bool buffered : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (buffered ? ", buffered" : ", bare") +
                     (chunk == 1 ? ", byte at a time" : ", one piece"));
        Pipe pipe;
        ASSERT_TRUE(pipe.read_end.is_open());
        std::thread writer = feed(pipe.write_end, c.stream, chunk);
        std::vector<std::string> seen;
        if (buffered) {
          BufferedReader in(pipe.read_end);
          seen = outcomes(in);
        } else {
          seen = outcomes(pipe.read_end);
        }
        writer.join();
        EXPECT_EQ(seen, c.seen);
      }
    }
  }
}

TEST(Framing, FramesLargerThanTheInputBufferPassWhole) {
  Frame f{State{3, 4, {}, 5, 0, -1, 0}, Bytes(kPictureBytes)};
  for (std::size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = static_cast<std::uint8_t>(i % 251);
  const Bytes stream = cat({encode_message(Commit{1}), encode_message(f), encode_message(f), encode_message(Abort{})});
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(chunk);
    Pipe pipe;
    std::thread writer = feed(pipe.write_end, stream, chunk);
    BufferedReader in(pipe.read_end);
    std::vector<Message> got;
    for (;;) {
      auto m = read_message(in);
      ASSERT_TRUE(m) << m.error().one_line();
      if (!*m) break;
      got.push_back(std::move(**m));
    }
    writer.join();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0] == Message(Commit{1}));
    EXPECT_TRUE(got[1] == Message(f));
    EXPECT_TRUE(got[2] == Message(f));
    EXPECT_TRUE(got[3] == Message(Abort{}));
  }
}

// A picture lands in a spare buffer given back to the pool, overwriting what it held; the pool
// keeps only buffers of the picture's size, and no more of them than its capacity.
TEST(Framing, PicturesAreReadIntoSpareBuffersOfThePool) {
  Frame f{State{7, 8, {}, 9, 0, -1, 0}, Bytes(kPictureBytes)};
  for (std::size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = static_cast<std::uint8_t>(i % 253);
  BufferPool pool(kPictureBytes, 2);
  Bytes spare(kPictureBytes, 0xEE);
  const std::uint8_t* spare_bytes = spare.data();
  pool.give(std::move(spare));
  pool.give(Bytes(kPictureBytes - 1));  // not a picture's size: freed

  Pipe pipe;
  std::thread writer = feed(pipe.write_end, cat({encode_message(f), encode_message(f), encode_message(Commit{2})}), 4096);
  auto first = read_message(pipe.read_end, pool);
  ASSERT_TRUE(first && *first) << (first ? "end" : first.error().one_line());
  const auto* frame = std::get_if<Frame>(&**first);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->rgba.data(), spare_bytes);
  EXPECT_TRUE(*frame == f);
  // The pool is empty now: the next picture gets a buffer of its own.
  auto second = read_message(pipe.read_end, pool);
  ASSERT_TRUE(second && *second);
  EXPECT_NE(std::get<Frame>(**second).rgba.data(), spare_bytes);
  EXPECT_TRUE(**second == Message(f));
  auto third = read_message(pipe.read_end, pool);
  ASSERT_TRUE(third && *third);
  EXPECT_TRUE(**third == Message(Commit{2}));
  writer.join();

  // Given back marked, a spare comes back as it was; past the capacity a new, blank one comes.
  for (int i = 0; i < 3; ++i) pool.give(Bytes(kPictureBytes, 0xAA));
  for (const int mark : {0xAA, 0xAA, 0x00}) {
    const Bytes taken = pool.take();
    ASSERT_EQ(taken.size(), kPictureBytes);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), mark), static_cast<std::ptrdiff_t>(kPictureBytes));
  }
}

TEST(Framing, StreamFailuresCarryTheSystemText) {
  Pipe pipe;
  // Reading the write end fails with the system's own text and no context.
  auto got = read_message(pipe.write_end);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().one_line(), kReadOfWriteEnd);

  platform::ignore_sigpipe();
  pipe.read_end.close();
  auto sent = write_message(pipe.write_end, Capture{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().one_line(), kWriteIntoClosed);
}

// A writer that keeps what it is given and counts its calls, gathered ones apart.
class Recorder final : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> buf) override {
    ++writes;
    bytes.insert(bytes.end(), buf.begin(), buf.end());
    return buf.size();
  }
  Result<std::size_t> write_gathered(std::span<const std::span<const std::uint8_t>> pieces) override {
    ++gathered;
    std::size_t n = 0;
    for (const auto& piece : pieces) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      n += piece.size();
    }
    return n;
  }
  bool gathers() const override { return gather; }
  bool gather = true;
  Bytes bytes;
  int writes = 0;
  int gathered = 0;
};

// Every message leaves in one call: a frame as its head and its picture gathered where the
// stream gathers, as one buffer elsewhere, the others as one buffer; the bytes are those of
// encode_message either way.
TEST(Framing, WritesEachMessageInOneCall) {
  Frame f;
  f.state.seq = 9;
  f.rgba.assign(kPictureBytes, 7);
  for (bool gather : {true, false}) {
    SCOPED_TRACE(gather);
    Recorder out;
    out.gather = gather;
    Bytes scratch;
    ASSERT_TRUE(write_message(out, Hello{1, 1, "B"}));
    ASSERT_TRUE(write_message(out, Ack{41}, scratch));
    ASSERT_TRUE(write_message(out, f, scratch));
    EXPECT_EQ(out.bytes, cat({encode_message(Hello{1, 1, "B"}), encode_message(Ack{41}), encode_message(f)}));
    EXPECT_EQ(out.writes, gather ? 2 : 3);
    EXPECT_EQ(out.gathered, gather ? 1 : 0);
  }
}

}  // namespace
}  // namespace talo
