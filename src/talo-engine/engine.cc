/*
 * Runs one engine over a pair of byte streams: it writes a greeting, then reads one message at a
 * time and finishes its answer before reading the next. Snapshot installs the combat state and
 * Delta advances it through apply; a picture follows a Snapshot, and a Delta only when it carries
 * a Tick. Input is answered only after a Commit whose seq equals the held one, until a Standby.
 * Errors and fired faults travel back as return values, leaving the caller to end the process.
 */
#include "talo-engine/engine.h"

#include <optional>
#include <variant>

#include "base/format.h"
#include "talo-engine/combat_state.h"
#include "talo-engine/renderer.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo {

namespace {

enum class Next { Continue, Exit, Fault };

class Engine {
 public:
  Engine(Reader& input, Writer& output, Fault fault)
      : in_(input), out_(output), fault_(fault), picture_(Frame{State{}, Bytes(kPictureBytes)}) {}

  Result<EngineEnd> run(std::string_view build) {
    if (auto sent = send(Hello{kProtocolVersion, kSchemaVersion, std::string(build)}); !sent) {
      return std::move(sent).error();
    }
    for (;;) {
      auto message = read_message(in_);
      if (!message) return std::move(message).error();
      // Input that ended, even inside a length prefix, reads as no message and no error.
      if (!*message) return EngineEnd::Exit;
      auto next = handle(**message);
      if (!next) return std::move(next).error();
      if (*next == Next::Exit) return EngineEnd::Exit;
      if (*next == Next::Fault) return EngineEnd::Fault;
    }
  }

 private:
  // The checks in their order: Snapshot and Abort/Retire are taken in any situation, every
  // other message needs a held state.
  Result<Next> handle(const Message& m) {
    if (const auto* snapshot = std::get_if<Snapshot>(&m)) return install(snapshot->state);
    if (std::holds_alternative<Abort>(m) || std::holds_alternative<Retire>(m)) return Next::Exit;
    // The branches below dereference state_, so this test has to stay ahead of them.
    if (!state_) return Error("message reçu avant l'instantané");
    if (std::holds_alternative<Capture>(m)) return reply(Snapshot{*state_});
    if (const auto* delta = std::get_if<Delta>(&m)) return follow(*delta);
    if (const auto* input = std::get_if<Input>(&m)) return act(*input);
    if (const auto* commit = std::get_if<Commit>(&m)) return take_over(*commit);
    if (std::holds_alternative<Standby>(m)) {
      active_ = false;
      return Next::Continue;
    }
    return Error(format_text("message inattendu pour un moteur : {}", debug_text(m)));
  }

  Result<Next> install(const State& s) {
    // Fires before the state is stored or drawn, so no Frame answers this Snapshot.
    if (fault_ == Fault::Preparation) return Next::Fault;
    // active_ stays as it is: a Snapshot that arrives after a Commit replaces the state, and Input
    // is still answered.
    state_ = s;
    return continued(send_picture());
  }

  Result<Next> follow(const Delta& d) {
    if (auto applied = apply(*state_, d.seq, d.event); !applied) return std::move(applied).error();
    if (!std::holds_alternative<Tick>(d.event)) return Next::Continue;
    return continued(send_picture());
  }

  Result<Next> act(const Input& i) {
    if (!active_) return Error("action routée vers un moteur inactif");
    // Tested after active_, so an Input sent to an inactive engine is an error even when this
    // fault is set.
    if (fault_ == Fault::Activation) return Next::Fault;
    return reply(Action{i.id});
  }

  Result<Next> take_over(const Commit& c) {
    if (c.seq != state_->seq) return Error(format_text("coupure {} demandée à l'état {}", c.seq, state_->seq));
    // The engine becomes active only once the Ack has been written; if the write fails, active_
    // keeps its value.
    auto next = reply(Ack{c.seq});
    if (next) active_ = true;
    return next;
  }

  // Draws the held state into the one picture buffer of the run and sends it.
  Status send_picture() {
    // The constructor puts a Frame with kPictureBytes pixels in picture_ and nothing replaces it,
    // so this get and the fixed-size span below hold.
    auto& frame = std::get<Frame>(picture_);
    frame.state = *state_;
    render_frame_into(std::span<std::uint8_t, kPictureBytes>(frame.rgba.data(), kPictureBytes), *state_);
    return send(picture_);
  }

  Status send(const Message& m) { return write_message(out_, m, scratch_); }
  Result<Next> reply(const Message& m) { return continued(send(m)); }

  static Result<Next> continued(Status sent) {
    if (!sent) return std::move(sent).error();
    return Next::Continue;
  }

  BufferedReader in_;
  Writer& out_;
  Fault fault_;
  // Empty until the first Snapshot, and never emptied again.
  std::optional<State> state_;
  bool active_ = false;
  Message picture_;  // a Frame whose pixel buffer is redrawn for every picture sent
  Bytes scratch_;    // the encoding buffer, reused for every message sent
};

}  // namespace

Result<Fault> parse_engine_arguments(std::span<const std::string> args) {
  if (args.empty()) return Fault::None;
  if (args.size() != 2 || args[0] != "--panne") return Error("ce moteur est lancé par talo-host");
  if (auto fault = parse_fault(args[1])) return *fault;
  return Error(format_text("panne inconnue : {} (preparation ou activation)", args[1]));
}

Result<EngineEnd> run_engine(Reader& input, Writer& output, std::string_view build, Fault fault) {
  Engine engine(input, output, fault);
  return engine.run(build);
}

}  // namespace talo
