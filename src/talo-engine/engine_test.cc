// Process tests: the built engines driven through their pipes as the host drives them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/system_error.h"
#include "talo-engine/renderer.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo {
namespace {

using platform::PipeEnd;

// How an engine whose fault fires ends, and what it reports when its output pipe is closed.
#ifdef _WIN32
const std::string kFaultExit = "exit code: 0xc0000409";
const std::string kClosedPipe = platform::system_error(232).message();  // ERROR_NO_DATA
#else
const std::string kFaultExit = "signal: 6 (SIGABRT)";
const std::string kClosedPipe = "Broken pipe (os error 32)";
#endif

// Reads to the end of the pipe; a read error also stops it, and what had arrived by then is
// returned.
std::string read_text(PipeEnd& in) {
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = in.read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

enum class Ending { Status0, Status1, Abort };

struct Outcome {
  Bytes greeting;                    // the first bytes written, read before any input is sent
  std::vector<std::string> replies;  // the messages after the greeting, Frames as their state
  // Also the value left by an early return from drive or by an exit text it does not recognise;
  // both are reported there as failures.
  Ending ending = Ending::Status1;
  std::string error;  // all of standard error
};

// Frames are shown by their state alone; their pixels are checked against the renderer.
std::string reply_text(const Message& m) {
  if (const auto* f = std::get_if<Frame>(&m)) {
    // Comparing inside EXPECT_TRUE names the state on a mismatch instead of printing pixel
    // buffers.
    EXPECT_TRUE(f->rgba == render_frame(f->state)) << "picture of " << debug_text(f->state);
    return "Frame(" + debug_text(f->state) + ")";
  }
  return debug_text(m);
}

// Starts `engine` with `args`, reads its first 10 bytes before sending anything, then sends
// `input` and closes it, and collects everything the engine writes until it ends. With
// `output_closed`, the engine's standard output is a pipe nobody reads.
Outcome drive(const char* engine, const std::vector<std::string>& args, const Bytes& input, bool output_closed = false) {
  Outcome result;
  // The engine may end before it has read all of its input.
  platform::ignore_sigpipe();
  auto executable = platform::File::open_for_reading(engine, platform::LinkPolicy::Follow);
  auto err = platform::create_pipe();
  EXPECT_TRUE(executable && err) << engine;
  // ASSERT macros need a function that returns void, so drive records the failure with EXPECT and
  // leaves by itself.
  if (!executable || !err) return result;
  auto spawned = platform::Process::spawn(executable->native(), engine, args, &err->write_end);
  EXPECT_TRUE(spawned) << engine << ": " << spawned.error().one_line();
  if (!spawned) return result;
  // While this process holds a write end open, read_text never sees the end of the pipe and
  // joining error_reader would hang.
  err->write_end.close();
  PipeEnd& in = spawned->input;
  PipeEnd& out = spawned->output;
  if (output_closed) out.close();

  std::string error;
  // Standard error is drained on its own thread, so an engine that fills that pipe cannot block
  // while this thread waits for its replies.
  std::thread error_reader([&] { error = read_text(err->read_end); });
  if (!output_closed) {
    // Ten bytes hold the whole greeting of a one-letter build. They are read before the writer
    // starts, so an engine that waited for input before greeting would hang here. The resize after
    // the read keeps only what arrived, which leaves a missing greeting empty.
    result.greeting.resize(10);
    auto got = read_up_to(out, result.greeting);
    result.greeting.resize(got ? *got : 0);
  }
  // Writing and reading run side by side: on one thread, a full input pipe and a full output pipe
  // could leave the test and the engine waiting for each other. Closing the pipe afterwards gives
  // the engine its end of input.
  std::thread writer([&] {
    (void)write_all(in, input);
    in.close();
  });
  while (!output_closed) {
    auto m = read_message(out);
    if (!m) {
      // An unreadable reply becomes an entry of its own, so it shows up in the comparison with the
      // expected list.
      result.replies.push_back("error: " + m.error().one_line());
      break;
    }
    if (!*m) break;
    result.replies.push_back(reply_text(**m));
  }
  writer.join();
  spawned->process.wait();
  error_reader.join();
  // Copied only after the join, when the reader thread no longer writes to the string.
  result.error = error;
  auto status = spawned->process.poll_exit();
  const std::string exit = status && *status ? (*status)->text() : "still running";
  if (exit == kFaultExit) {
    result.ending = Ending::Abort;
  } else if (exit == "exit code: 0") {
    result.ending = Ending::Status0;
  } else {
    EXPECT_EQ(exit, "exit code: 1");
  }
  return result;
}

// Encodes the messages back to back, as the engine would find them in its pipe. Their order is not
// checked, so a test can also build sequences the engine must refuse.
Bytes stream(std::initializer_list<Message> messages) {
  Bytes out;
  for (const auto& m : messages) {
    const Bytes frame = encode_message(m);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// The leading 6 counts the bytes after the four-byte prefix, which makes the 10 that drive reads.
Bytes greeting(char build) { return {6, 0, 0, 0, 1, 1, 0, 1, 0, static_cast<std::uint8_t>(build)}; }

// Must give the same text as reply_text does for a Frame, since replies are compared as strings.
std::string frame_of(const State& s) { return "Frame(" + debug_text(s) + ")"; }

const char* ending_name(Ending e) {
  switch (e) {
    case Ending::Status0: return "status 0";
    case Ending::Status1: return "status 1";
    case Ending::Abort: return "fault";
  }
  return "";
}

// One scripted run. The replies are listed in order and the error is the whole of standard error,
// so an extra message or a stray line fails the case.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Bytes input;
  std::vector<std::string> replies;
  Ending ending;
  std::string error;
};

// Uses EXPECT throughout, so one mismatch does not hide the others; the trace names the row that
// failed.
void check(const char* engine, char build, const Case& c) {
  SCOPED_TRACE(c.name);
  const Outcome r = drive(engine, c.args, c.input);
  EXPECT_EQ(r.greeting, greeting(build));
  EXPECT_EQ(r.replies, c.replies);
  EXPECT_STREQ(ending_name(r.ending), ending_name(c.ending));
  EXPECT_EQ(r.error, c.error);
}

// Seq 41 at tick 100 with no attack, nothing pending and no known target: the next Delta it
// accepts is 42.
const State kS41{41, 100, {}, {}, 0, {}, 0};

TEST(EngineProcess, FollowsTheJournalAndAnswersTheHost) {
  // The expected states are written out by hand instead of calling apply. Sent{3} at tick 100 sets
  // attack_from to 100 and pending to 3; Acked{3, 70} clears pending and raises results to 1; the
  // Tick then moves tick to 101 while the attack goes on.
  State sent = kS41;
  sent.seq = 42;
  sent.attack_from = 100;
  sent.pending = 3;
  State acked = sent;
  acked.seq = 43;
  acked.pending.reset();
  acked.last_ack = 3;
  acked.target_hp = 70;
  acked.results = 1;
  State ticked = acked;
  ticked.seq = 44;
  ticked.tick = 101;
  // Differs from kS41 in every field, so a Snapshot that replaced only part of the state would
  // show.
  const State other{7, 2, 1, 5, 4, -20, 9};

  // Each row starts a fresh process. Several scripts go on past the message that ends the run: a
  // Capture after Retire, for instance, would give an error if it were still read. In the
  // activation row both Commits are acknowledged, because Standby leaves seq at 42, and only the
  // Input fires the fault.
  const Case cases[] = {
      {"empty input", {}, {}, {}, Ending::Status0, ""},
      {"retire first", {}, stream({Retire{}, Capture{}}), {}, Ending::Status0, ""},
      {"abort first", {}, stream({Abort{}, Capture{}}), {}, Ending::Status0, ""},
      {"snapshot, capture and journal",
       {},
       stream({Snapshot{kS41}, Capture{}, Delta{42, Sent{3}}, Delta{43, Acked{3, 70}}, Capture{}, Delta{44, Tick{}},
               Capture{}}),
       {frame_of(kS41), debug_text(Snapshot{kS41}), debug_text(Snapshot{acked}), frame_of(ticked),
        debug_text(Snapshot{ticked})},
       Ending::Status0,
       ""},
      {"commit, inputs and standby",
       {},
       stream({Snapshot{kS41}, Commit{41}, Input{9}, Input{10}, Snapshot{other}, Input{11}, Standby{}, Capture{},
               Retire{}}),
       {frame_of(kS41), "Ack { seq: 41 }", "Action { id: 9 }", "Action { id: 10 }", frame_of(other),
        "Action { id: 11 }", debug_text(Snapshot{other})},
       Ending::Status0,
       ""},
      {"standby before any commit", {}, stream({Snapshot{kS41}, Standby{}, Abort{}}), {frame_of(kS41)},
       Ending::Status0, ""},
      {"end inside a prefix", {}, [] {
         // Three of the four prefix bytes: the engine takes this as the end of its input. A body
         // cut short, as in a later row, is an error.
         Bytes b = stream({Snapshot{kS41}});
         b.insert(b.end(), {1, 0, 0});
         return b;
       }(),
       {frame_of(kS41)}, Ending::Status0, ""},
      {"capture before the snapshot", {}, stream({Capture{}}), {}, Ending::Status1,
       "Error: message reçu avant l'instantané\n"},
      {"input before the snapshot", {}, stream({Input{1}}), {}, Ending::Status1,
       "Error: message reçu avant l'instantané\n"},
      {"frame before the snapshot", {}, stream({Frame{kS41, render_frame(kS41)}}), {}, Ending::Status1,
       "Error: message reçu avant l'instantané\n"},
      {"input while inactive", {}, stream({Snapshot{kS41}, Input{9}}), {frame_of(kS41)}, Ending::Status1,
       "Error: action routée vers un moteur inactif\n"},
      {"input after standby", {}, stream({Snapshot{kS41}, Commit{41}, Input{9}, Standby{}, Input{9}}),
       {frame_of(kS41), "Ack { seq: 41 }", "Action { id: 9 }"}, Ending::Status1,
       "Error: action routée vers un moteur inactif\n"},
      {"commit at another state", {}, stream({Snapshot{kS41}, Commit{42}}), {frame_of(kS41)}, Ending::Status1,
       "Error: coupure 42 demandée à l'état 41\n"},
      {"gap in the journal", {}, stream({Snapshot{kS41}, Delta{43, Tick{}}}), {frame_of(kS41)}, Ending::Status1,
       "Error: trou dans le journal : 41 puis 43\n"},
      {"hello", {}, stream({Snapshot{kS41}, Hello{1, 1, "A"}}), {frame_of(kS41)}, Ending::Status1,
       "Error: message inattendu pour un moteur : Hello { protocol: 1, schema: 1, build: \"A\" }\n"},
      {"hello with an isolate", {}, stream({Snapshot{kS41}, Hello{1, 1, "\xE2\x81\xA6"}}), {frame_of(kS41)},
       Ending::Status1,
       "Error: message inattendu pour un moteur : Hello { protocol: 1, schema: 1, build: \"\\u{2066}\" }\n"},
      {"action", {}, stream({Snapshot{kS41}, Action{3}}), {frame_of(kS41)}, Ending::Status1,
       "Error: message inattendu pour un moteur : Action { id: 3 }\n"},
      {"ack", {}, stream({Snapshot{kS41}, Ack{3}}), {frame_of(kS41)}, Ending::Status1,
       "Error: message inattendu pour un moteur : Ack { seq: 3 }\n"},
      {"frame", {}, stream({Snapshot{kS41}, Frame{other, render_frame(other)}}), {frame_of(kS41)}, Ending::Status1,
       "Error: message inattendu pour un moteur : " + debug_text(Frame{other, render_frame(other)}) + "\n"},
      {"refused body", {}, Bytes{2, 0, 0, 0, 5, 0}, {}, Ending::Status1, "Error: octets en trop dans le message\n"},
      {"refused length", {}, Bytes{0, 0, 0, 0}, {}, Ending::Status1, "Error: taille de message refusée (0)\n"},
      {"message cut short", {}, Bytes{9, 0, 0, 0, 8, 1}, {}, Ending::Status1,
       "Error: message interrompu\n\nCaused by:\n    failed to fill whole buffer\n"},
      {"preparation fault", {"--panne", "preparation"}, stream({Snapshot{kS41}, Capture{}}), {}, Ending::Abort, ""},
      {"preparation fault leaves the rest alone", {"--panne", "preparation"}, stream({Retire{}}), {},
       Ending::Status0, ""},
      {"activation fault",
       {"--panne", "activation"},
       stream({Snapshot{kS41}, Delta{42, Tick{}}, Commit{42}, Standby{}, Commit{42}, Input{5}, Capture{}}),
       {frame_of(kS41), frame_of(State{42, 101, {}, {}, 0, {}, 0}), "Ack { seq: 42 }", "Ack { seq: 42 }"},
       Ending::Abort,
       ""},
      {"activation fault: inactive input", {"--panne", "activation"}, stream({Snapshot{kS41}, Input{5}}),
       {frame_of(kS41)}, Ending::Status1, "Error: action routée vers un moteur inactif\n"},
  };
  for (const auto& c : cases) check(TALO_ENGINE_A, 'A', c);
}

TEST(EngineProcess, BuildBGreetsAsB) {
  // A short script that still passes through Snapshot, Commit and Input, showing that this build
  // differs from A in its greeting while answering the same way.
  check(TALO_ENGINE_B, 'B',
        {"build B",
         {},
         stream({Snapshot{kS41}, Commit{41}, Input{2}}),
         {frame_of(kS41), "Ack { seq: 41 }", "Action { id: 2 }"},
         Ending::Status0,
         ""});
}

TEST(EngineProcess, RefusesCommandLinesItWasNotStartedWith) {
  struct Line {
    std::vector<std::string> args;
    const char* error;
  };
  // The rows miss on the number of arguments, then on the letter case of the switch, then on the
  // value. An empty value still counts as an argument, so it is reported as an unknown fault, with
  // nothing between the two spaces.
  const Line lines[] = {
      {{"--panne"}, "ce moteur est lancé par talo-host"},
      {{"--panne", "activation", "preparation"}, "ce moteur est lancé par talo-host"},
      {{"activation"}, "ce moteur est lancé par talo-host"},
      {{"--PANNE", "activation"}, "ce moteur est lancé par talo-host"},
      {{"--panne", "Activation"}, "panne inconnue : Activation (preparation ou activation)"},
      {{"--panne", ""}, "panne inconnue :  (preparation ou activation)"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.error);
    // The arguments are checked before the greeting, so nothing reaches standard output even
    // though a Snapshot is waiting.
    const Outcome r = drive(TALO_ENGINE_A, line.args, stream({Snapshot{kS41}}));
    EXPECT_TRUE(r.greeting.empty());
    EXPECT_TRUE(r.replies.empty());
    EXPECT_STREQ(ending_name(r.ending), "status 1");
    EXPECT_EQ(r.error, std::string("Error: ") + line.error + "\n");
  }
}

TEST(EngineProcess, AWriteToAClosedPipeIsAnErrorNotADeath) {
  // The greeting may get out before the pipe is closed. The Snapshot is sent after the close and
  // calls for a picture, so at least one write is bound to fail; with SIGPIPE ignored, that
  // failure comes back as an error and the process exits with status 1.
  const Outcome r = drive(TALO_ENGINE_A, {}, stream({Snapshot{kS41}}), true);
  EXPECT_STREQ(ending_name(r.ending), "status 1");
  EXPECT_EQ(r.error, "Error: " + kClosedPipe + "\n");
}

}  // namespace
}  // namespace talo
