// The engine's work per tick: applying journal events, drawing a picture, its Frame from the
// engine's write to the host's decoded message through a pipe (beside the same bytes through
// the same pipe raw, and one aligned and one unaligned 64 KiB copy), and the built engine process answering ticks through real pipes, beside the raw
// throughput of the same pipes carrying 64 KiB messages with nothing else to do; the engine's
// catch-up of a whole journal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "platform/pipe.h"
#include "talo-engine/combat_state.h"
#include "talo-engine/renderer.h"
#include "talo-host/window/pixel_order.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

extern char** environ;

namespace {

using talo::Bytes;
using talo::platform::PipeEnd;

// The host keeps this many journal entries; a catch-up replays at most as many.
constexpr std::uint64_t kJournalEntries = 512;

// A state that switches on every layer of the picture: projectile, marker, part-filled bar.
const talo::State kBusy{40, 1000, 940, 7, 6, 55, 3};

void BM_RenderFrame(benchmark::State& state) {
  for (auto _ : state) {
    Bytes rgba = talo::render_frame(kBusy);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_RenderFrame);

// The floor under drawing: writing every byte of one picture.
void BM_PictureFill(benchmark::State& state) {
  Bytes rgba(talo::kPictureBytes);
  std::uint8_t shade = 0;
  for (auto _ : state) {
    std::fill(rgba.begin(), rgba.end(), ++shade);
    benchmark::DoNotOptimize(rgba.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PictureFill);

// A full journal replayed onto a fresh state, as a standby does when it catches up: 512 events,
// mostly ticks, with an attack sent and acknowledged every 64 events.
void BM_ApplyJournal(benchmark::State& state) {
  std::vector<talo::Event> journal;
  for (std::uint64_t i = 0; i < kJournalEntries; ++i) {
    if (i % 64 == 10) {
      journal.emplace_back(talo::Sent{i});
    } else if (i % 64 == 40) {
      journal.emplace_back(talo::Acked{i - 30, static_cast<std::int32_t>(100 - i / 64)});
    } else {
      journal.emplace_back(talo::Tick{});
    }
  }
  for (auto _ : state) {
    talo::State s;
    std::uint64_t seq = 0;
    for (const talo::Event& event : journal) {
      if (!talo::apply(s, ++seq, event)) {
        state.SkipWithError("journal refused");
        return;
      }
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * journal.size()));
}
BENCHMARK(BM_ApplyJournal);

bool make_pipe(PipeEnd& read_end, PipeEnd& write_end);

// A pipe that holds a whole Frame message, as the engines' pipes are made: written and read
// back by one thread, each message crosses it without a wait.
bool make_frame_pipe(PipeEnd& read_end, PipeEnd& write_end) {
  if (!make_pipe(read_end, write_end)) return false;
  return ::fcntl(write_end.native(), F_SETPIPE_SZ, 1 << 18) >= (1 << 17);
}

// What a Frame costs from the engine's picture to the host's decoded message on Linux, the
// kernel's two copies included: the engine's head and picture in one gathered write, the host's
// read of the prefix, the head and the picture straight into a spare buffer (given back once
// the picture is done with, as the session does), and the decoding of the head.
void BM_FrameThroughPipe(benchmark::State& state) {
  const talo::Message frame = talo::Frame{kBusy, talo::render_frame(kBusy)};
  PipeEnd read_end, write_end;
  if (!make_frame_pipe(read_end, write_end)) {
    state.SkipWithError("no pipe of 256 KiB");
    return;
  }
  talo::BufferPool pictures(talo::kPictureBytes, 2);
  Bytes scratch;
  for (auto _ : state) {
    if (!talo::write_message(write_end, frame, scratch)) {
      state.SkipWithError("write failed");
      break;
    }
    auto read = talo::read_message(read_end, pictures);
    if (!read || !*read || !std::holds_alternative<talo::Frame>(**read)) {
      state.SkipWithError("read failed");
      break;
    }
    pictures.give(std::move(std::get<talo::Frame>(**read).rgba));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65596);
}
BENCHMARK(BM_FrameThroughPipe);

// Its floor: the same 65596 bytes through the same pipe as one write and one read, nothing
// encoded or decoded.
void BM_RawThroughPipe(benchmark::State& state) {
  PipeEnd read_end, write_end;
  if (!make_frame_pipe(read_end, write_end)) {
    state.SkipWithError("no pipe of 256 KiB");
    return;
  }
  const Bytes out(65596, 0x5A);
  Bytes in(65596);
  for (auto _ : state) {
    if (!talo::write_all(write_end, out) || !talo::read_exact(read_end, in)) {
      state.SkipWithError("pipe failed");
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65596);
}
BENCHMARK(BM_RawThroughPipe);

// The same through one buffer for the whole message, as where a pipe cannot gather or read
// apart (the Windows build): the picture copied into the message and out of it.
void BM_FrameEncodeDecodeWhole(benchmark::State& state) {
  const talo::Message frame = talo::Frame{kBusy, talo::render_frame(kBusy)};
  for (auto _ : state) {
    const Bytes wire = talo::encode_message(frame);
    auto decoded = talo::decode_message(std::span(wire).subspan(talo::kPrefixBytes));
    if (!decoded) {
      state.SkipWithError(decoded.error().one_line().c_str());
      break;
    }
    benchmark::DoNotOptimize(decoded->index());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65592);
}
BENCHMARK(BM_FrameEncodeDecodeWhole);

// The floors under encoding and decoding a Frame: one copy of a picture's 64 KiB into a
// 64-byte-aligned buffer, from an aligned source and from one an odd byte off alignment.
void BM_Copy64KiB(benchmark::State& state, std::size_t source_offset) {
  constexpr std::size_t kAlign = 64;
  const auto allocate = [](std::size_t bytes) {
    return std::unique_ptr<std::uint8_t, decltype(&std::free)>(
        static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, bytes)), &std::free);
  };
  auto source = allocate(talo::kPictureBytes + kAlign);
  auto target = allocate(talo::kPictureBytes);
  if (!source || !target) {
    state.SkipWithError("no memory");
    return;
  }
  std::memset(source.get(), 0x5A, talo::kPictureBytes + kAlign);
  const std::uint8_t* from = source.get() + source_offset;
  for (auto _ : state) {
    std::memcpy(target.get(), from, talo::kPictureBytes);
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * talo::kPictureBytes));
}
BENCHMARK_CAPTURE(BM_Copy64KiB, aligned, 0);
BENCHMARK_CAPTURE(BM_Copy64KiB, unaligned, 1);

// The window's conversion of one picture from the engines' RGBA to the screen's BGRA, as the
// window does it into its shared memory: against one copy of the same bytes.
void BM_ConvertPicture(benchmark::State& state) {
  std::vector<std::uint8_t> from(talo::kPictureBytes);
  std::vector<std::uint8_t> to(talo::kPictureBytes);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 7);
  for (auto _ : state) {
    talo::rgba_to_bgra(from.data(), to.data());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * talo::kPictureBytes));
}
BENCHMARK(BM_ConvertPicture);

bool make_pipe(PipeEnd& read_end, PipeEnd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = PipeEnd(fds[0]);
  write_end = PipeEnd(fds[1]);
  return true;
}

// The built engine A on two pipes, greeted and given a first state.
class EngineProcess {
 public:
  bool start() {
    ::signal(SIGPIPE, SIG_IGN);
    PipeEnd child_in, child_out;
    if (!make_pipe(child_in, input_) || !make_pipe(output_, child_out)) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.native(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.native(), 1);
    char* argv[] = {const_cast<char*>(TALO_ENGINE_A), nullptr};
    const int spawned = ::posix_spawn(&pid_, TALO_ENGINE_A, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    auto hello = talo::read_message(output_);
    if (!hello || !*hello) return false;
    if (!talo::write_message(input_, talo::Snapshot{talo::State{}})) return false;
    return next_frame();
  }

  ~EngineProcess() {
    if (pid_ < 0) return;
    (void)talo::write_message(input_, talo::Retire{});
    input_.close();
    int status;
    ::waitpid(pid_, &status, 0);
  }

  bool send_tick() { return bool(talo::write_message(input_, talo::Delta{++seq_, talo::Tick{}})); }

  // `count` ticks in one write, as a catch-up's journal comes.
  bool send_ticks(std::uint64_t count) {
    Bytes batch;
    for (std::uint64_t i = 0; i < count; ++i) {
      const Bytes one = talo::encode_message(talo::Delta{++seq_, talo::Tick{}});
      batch.insert(batch.end(), one.begin(), one.end());
    }
    return bool(talo::write_all(input_, batch));
  }

  bool next_frame() {
    auto m = talo::read_message(output_);
    return m && *m && std::holds_alternative<talo::Frame>(**m);
  }

  PipeEnd& input() { return input_; }
  std::uint64_t seq() const { return seq_; }

 private:
  pid_t pid_ = -1;
  PipeEnd input_;
  PipeEnd output_;
  std::uint64_t seq_ = 0;
};

// One tick at a time, each waiting for its Frame: the latency the host sees per tick.
void BM_EngineTickRoundTrip(benchmark::State& state) {
  EngineProcess engine;
  if (!engine.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) {
    if (!engine.send_tick() || !engine.next_frame()) {
      state.SkipWithError("engine stopped");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EngineTickRoundTrip)->UseRealTime();

// Ticks sent ahead by another thread: how many ticks a second the engine can keep up with.
void BM_EngineTicksStreamed(benchmark::State& state) {
  EngineProcess engine;
  if (!engine.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  const auto count = static_cast<std::uint64_t>(state.max_iterations);
  std::thread sender([&engine, count] {
    Bytes scratch;
    const std::uint64_t first = engine.seq() + 1;
    for (std::uint64_t seq = first; seq < first + count; ++seq) {
      if (!talo::write_message(engine.input(), talo::Delta{seq, talo::Tick{}}, scratch)) return;
    }
  });
  for (auto _ : state) {
    if (!engine.next_frame()) {
      state.SkipWithError("engine stopped");
      break;
    }
  }
  sender.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EngineTicksStreamed)->UseRealTime();

// A whole journal of ticks at once, as a standby catching up gets it, to the last of its
// pictures: with its input all there and its pictures read as they come, the engine may do all
// of it without waiting once, which makes this the longest it runs without blocking, the bound
// for an engine in the real-time class (RLIMIT_RTTIME).
void BM_EngineCatchUp(benchmark::State& state) {
  EngineProcess engine;
  if (!engine.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) {
    if (!engine.send_ticks(kJournalEntries)) {
      state.SkipWithError("engine stopped");
      break;
    }
    for (std::uint64_t i = 0; i < kJournalEntries; ++i) {
      if (!engine.next_frame()) {
        state.SkipWithError("engine stopped");
        return;
      }
    }
  }
}
BENCHMARK(BM_EngineCatchUp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The pipe alone: 64 KiB messages (a Frame's size) written by one thread, read by another.
void BM_PipeRawFrames(benchmark::State& state) {
  PipeEnd read_end, write_end;
  if (!make_pipe(read_end, write_end)) {
    state.SkipWithError("no pipe");
    return;
  }
  const auto count = static_cast<std::uint64_t>(state.max_iterations);
  std::thread writer([&write_end, count] {
    const Bytes message(4 + 65588, 0x5A);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!talo::write_all(write_end, message)) return;
    }
  });
  Bytes message(4 + 65588);
  for (auto _ : state) {
    if (!talo::read_exact(read_end, message)) {
      state.SkipWithError("pipe closed");
      break;
    }
  }
  writer.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (4 + 65588));
}
BENCHMARK(BM_PipeRawFrames)->UseRealTime();

// A 16-byte message sent to another thread through one pipe and echoed back through another:
// the floor under a command and its reply between the host and an engine.
void BM_PipePingPong(benchmark::State& state) {
  PipeEnd there_read, there_write, back_read, back_write;
  if (!make_pipe(there_read, there_write) || !make_pipe(back_read, back_write)) {
    state.SkipWithError("no pipe");
    return;
  }
  std::thread echo([&there_read, &back_write] {
    std::array<std::uint8_t, 16> message{};
    while (talo::read_exact(there_read, message) && talo::write_all(back_write, message)) {
    }
  });
  std::array<std::uint8_t, 16> message{};
  for (auto _ : state) {
    if (!talo::write_all(there_write, message) || !talo::read_exact(back_read, message)) {
      state.SkipWithError("pipe closed");
      break;
    }
  }
  there_write.close();
  echo.join();
}
BENCHMARK(BM_PipePingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
