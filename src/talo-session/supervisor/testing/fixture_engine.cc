// A misbehaving engine for the supervisor tests. It takes its build letter from the name of
// its package directory (argv[0] is ".../A/talo-engine") and its behaviour from the file
// "fixture.mode" beside it: a mode name, then the mode's delays in milliseconds, if any. Without
// that file it behaves as the real engine does.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/pipe.h"
#include "platform/runtime.h"
#include "platform/testing/own_copy.h"
#include "talo-engine/combat_state.h"
#include "talo-engine/renderer.h"
#include "talo-session/protocol/framing.h"

namespace talo {
namespace {

using namespace std::chrono_literals;

// How long the deaf engine, the process it leaves behind and the spinning engine last.
constexpr auto kWhile = 30s;
// The argument that makes the program the deaf engine's sleeping process.
constexpr std::string_view kSleeper = "--dormir";

enum class Mode {
  Normal,
  Silent,           // never greets
  ExitSilently,     // exits at once without greeting
  GreetThenExit,    // greets and exits at once
  OtherLetter,      // greets with the other build letter
  StallFrames,      // stops drawing after its fifth tick
  SlowReader,       // reads nothing for its first second, then discards its input
  Linger,           // does not end on Retire, Abort or the end of its input
  Diverge,          // one tick ahead of the state it is given, from its snapshot on
  Blank,            // draws pictures of one colour
  WrongAck,         // acknowledges a commit with the next seq
  StaleSnapshot,    // answers Capture with the initial state
  NoRollbackAck,    // once sent to standby, never acknowledges a commit again
  IgnoreInputs,     // never answers an input
  SlowStart,        // greets after the first delay; draws its snapshot the second delay after it
  SlowCapture,      // answers Capture with the state it had then, the first delay later,
                    // drawing every tick meanwhile
  CloseOnDelta,     // once it has taken over, closes its input on its first Delta and exits
                    // the first delay later
  SlowRollbackAck,  // once sent to standby, acknowledges a commit the first delay late
  Deaf,             // starts a copy of itself that sleeps, greets, and reads nothing more
  Spin,             // greets, reads without answering up to its first Delta, then runs
                    // without ever blocking
  Repaint,          // draws every picture with red and blue swapped: same states, other pixels
  AckRule,          // takes one hit point more off the target on every acknowledgement
  // One rule changed each, the rest as the real engine:
  ResultsTwice,     // counts every result twice
  ShortAttack,      // ends an attack after 100 ticks instead of 120
  SecondAction,     // from the second action on, starts the attack one tick later
  Drift,            // counts its 40th tick since it started twice
  LateRule,         // counts one more result 100 ticks into an attack
};

struct Behaviour {
  Mode mode = Mode::Normal;
  std::chrono::milliseconds first{0}, second{0};
};

Mode parse_mode(const std::string& name) {
  static const std::pair<const char*, Mode> modes[] = {
      {"silent", Mode::Silent},         {"exit-silently", Mode::ExitSilently},         {"greet-then-exit", Mode::GreetThenExit},
      {"other-letter", Mode::OtherLetter}, {"stall-frames", Mode::StallFrames},
      {"slow-reader", Mode::SlowReader}, {"linger", Mode::Linger},
      {"diverge", Mode::Diverge},       {"blank", Mode::Blank},
      {"wrong-ack", Mode::WrongAck},    {"stale-snapshot", Mode::StaleSnapshot},
      {"no-rollback-ack", Mode::NoRollbackAck}, {"ignore-inputs", Mode::IgnoreInputs},
      {"slow-start", Mode::SlowStart},  {"slow-capture", Mode::SlowCapture},
      {"close-on-delta", Mode::CloseOnDelta}, {"slow-rollback-ack", Mode::SlowRollbackAck},
      {"deaf", Mode::Deaf},             {"spin", Mode::Spin},
      {"repaint", Mode::Repaint},       {"ack-rule", Mode::AckRule},
      {"results-twice", Mode::ResultsTwice}, {"short-attack", Mode::ShortAttack},
      {"second-action", Mode::SecondAction}, {"drift", Mode::Drift},
      {"late-rule", Mode::LateRule},
  };
  for (const auto& [text, mode] : modes)
    if (name == text) return mode;
  return Mode::Normal;
}

class FixtureEngine {
 public:
  FixtureEngine(Behaviour behaviour, std::string letter)
      : mode_(behaviour.mode),
        first_delay_(behaviour.first),
        second_delay_(behaviour.second),
        letter_(std::move(letter)),
        in_(stdin_),
        out_(platform::PipeEnd::standard_output()) {}

  int run() {
    if (mode_ == Mode::Silent) return drain();
    if (mode_ == Mode::ExitSilently) return 0;
    if (mode_ == Mode::SlowStart) std::this_thread::sleep_for(first_delay_);
    const char* other = letter_ == "A" ? "B" : "A";
    if (!send(Hello{kProtocolVersion, kSchemaVersion, mode_ == Mode::OtherLetter ? other : letter_.c_str()})) return 1;
    if (mode_ == Mode::GreetThenExit) return 0;
    if (mode_ == Mode::SlowReader) {
      std::this_thread::sleep_for(1s);
      return drain();
    }
    if (mode_ == Mode::Deaf) {
      std::this_thread::sleep_for(kWhile);
      return 0;
    }
    if (mode_ == Mode::Spin) return spin_from_first_delta();
    for (;;) {
      auto message = read_message(in_);
      if (!message) return 1;
      if (!*message) return end();
      auto next = handle(**message);
      if (next != kContinue) return next;
    }
  }

 private:
  static constexpr int kContinue = -1;

  int handle(const Message& m) {
    if (const auto* snapshot = std::get_if<Snapshot>(&m)) {
      state_ = snapshot->state;
      // One tick ahead of the engine it took the state from, whatever seq the two are compared at.
      if (mode_ == Mode::Diverge) ++state_->tick;
      if (mode_ == Mode::SlowStart) std::this_thread::sleep_for(second_delay_);
      return picture();
    }
    if (std::holds_alternative<Abort>(m) || std::holds_alternative<Retire>(m)) return end();
    if (!state_) return 1;
    if (std::holds_alternative<Capture>(m)) {
      if (mode_ == Mode::SlowCapture) {
        capture_ = PendingCapture{*state_, std::chrono::steady_clock::now() + first_delay_};
        return kContinue;
      }
      return send(Snapshot{mode_ == Mode::StaleSnapshot ? State{} : *state_}) ? kContinue : 1;
    }
    if (const auto* delta = std::get_if<Delta>(&m)) {
      if (mode_ == Mode::CloseOnDelta && active_) {
        stdin_.close();
        std::this_thread::sleep_for(first_delay_);
        return 0;
      }
      const std::uint32_t results_before = state_->results;
      if (!apply(*state_, delta->seq, delta->event)) return 1;
      if (mode_ == Mode::AckRule && state_->results != results_before && state_->target_hp) --*state_->target_hp;
      changed_rule(delta->event, results_before);
      if (!std::holds_alternative<Tick>(delta->event)) return kContinue;
      if (mode_ == Mode::StallFrames && ++ticks_ > 5) return kContinue;
      if (picture() != kContinue) return 1;
      return send_due_snapshot() ? kContinue : 1;
    }
    if (const auto* input = std::get_if<Input>(&m)) {
      if (!active_) return 1;
      if (mode_ == Mode::IgnoreInputs) return kContinue;
      return send(Action{input->id}) ? kContinue : 1;
    }
    if (const auto* commit = std::get_if<Commit>(&m)) {
      if (mode_ == Mode::NoRollbackAck && was_standby_) return kContinue;
      if (mode_ == Mode::SlowRollbackAck && was_standby_) std::this_thread::sleep_for(first_delay_);
      if (commit->seq != state_->seq) return 1;
      active_ = true;
      return send(Ack{mode_ == Mode::WrongAck ? commit->seq + 1 : commit->seq}) ? kContinue : 1;
    }
    if (std::holds_alternative<Standby>(m)) {
      active_ = false;
      was_standby_ = true;
      return kContinue;
    }
    return 1;
  }

  // The rule changes of the modes that change one, after the real rule has run.
  void changed_rule(const Event& event, std::uint32_t results_before) {
    State& s = *state_;
    const auto into_attack = [&]() -> std::optional<std::uint32_t> {
      if (!s.attack_from) return std::nullopt;
      return s.tick - *s.attack_from;
    };
    if (mode_ == Mode::ResultsTwice && s.results != results_before) ++s.results;
    if (const auto* sent = std::get_if<Sent>(&event); sent && mode_ == Mode::SecondAction && sent->id >= 2) {
      ++*s.attack_from;
    }
    if (!std::holds_alternative<Tick>(event)) return;
    if (mode_ == Mode::ShortAttack && into_attack() >= 100u) s.attack_from.reset();
    if (mode_ == Mode::Drift && ++ticks_ == 40) ++s.tick;
    if (mode_ == Mode::LateRule && into_attack() == 100u) ++s.results;
  }

  int picture() {
    Frame frame{*state_, Bytes(kPictureBytes)};
    if (mode_ == Mode::Blank) {
      for (std::size_t i = 0; i < kPictureBytes; i += 4) frame.rgba[i + 3] = 255;
    } else {
      render_frame_into(std::span<std::uint8_t, kPictureBytes>(frame.rgba.data(), kPictureBytes), *state_);
      if (mode_ == Mode::Repaint) {
        for (std::size_t i = 0; i < kPictureBytes; i += 4) std::swap(frame.rgba[i], frame.rgba[i + 2]);
      }
    }
    return send(frame) ? kContinue : 1;
  }

  // The delayed answer to Capture, once its time has come (checked after each tick's picture).
  bool send_due_snapshot() {
    if (!capture_ || std::chrono::steady_clock::now() < capture_->due) return true;
    const State captured = capture_->state;
    capture_.reset();
    return send(Snapshot{captured});
  }

  int end() {
    if (mode_ == Mode::Linger) std::this_thread::sleep_for(30s);
    return 0;
  }

  // The host sends its first Delta only after all that starts an engine: the first engine's
  // Snapshot and Commit, a standby's Snapshot. Spinning from there on, the engine is stopped
  // while the host is sending it ticks only, never in the middle of its start; and having drawn
  // nothing, a standby never gets ready to take over.
  int spin_from_first_delta() {
    for (;;) {
      auto message = read_message(in_);
      if (!message) return 1;
      if (!*message) return 0;
      if (std::holds_alternative<Delta>(**message)) return spin();
    }
  }

  // Ends on its own after a while, should nobody end it.
  static int spin() {
    const auto until = std::chrono::steady_clock::now() + kWhile;
    while (std::chrono::steady_clock::now() < until) {
    }
    return 0;
  }

  int drain() {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = stdin_.read(buf);
      if (!n || *n == 0) return 0;
    }
  }

  bool send(const Message& m) { return static_cast<bool>(write_message(out_, m, scratch_)); }

  struct PendingCapture {
    State state;
    std::chrono::steady_clock::time_point due;
  };

  Mode mode_;
  std::chrono::milliseconds first_delay_, second_delay_;
  std::string letter_;
  platform::PipeEnd stdin_ = platform::PipeEnd::standard_input();
  BufferedReader in_;
  platform::PipeEnd out_;
  Bytes scratch_;
  std::optional<State> state_;
  std::optional<PendingCapture> capture_;
  bool active_ = false;
  bool was_standby_ = false;
  int ticks_ = 0;
};

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == talo::kSleeper) {
    std::this_thread::sleep_for(talo::kWhile);
    return 0;
  }
  talo::platform::ignore_sigpipe();
  const std::filesystem::path self(argv[0]);
  std::ifstream file(self.parent_path() / "fixture.mode");
  std::string mode;
  long first = 0, second = 0;
  file >> mode >> first >> second;
  const talo::Behaviour behaviour{talo::parse_mode(mode), std::chrono::milliseconds(first),
                                  std::chrono::milliseconds(second)};
  talo::FixtureEngine engine(behaviour, self.parent_path().filename().string());
  const bool deaf = behaviour.mode == talo::Mode::Deaf;
  if (deaf && !talo::platform::testing::start_own_copy(argv[0], std::string(talo::kSleeper))) return 1;
  const int status = engine.run();
  // Started in the host's real-time class where granted: its end is none of the frame chain's.
  talo::platform::leave_frame_chain();
  return status;
}
