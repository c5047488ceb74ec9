// A session from its start to its end: engine A launched, greeted and made active, the attack
// path and the window's inputs joined to the supervisor, then the supervisor's loop.
#include "base/format.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/supervisor/scenario.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

using limits::kGreetingLimit;

namespace {

// Posts every click and key of the window until either channel closes. Never joined.
void run_input_forwarder(Receiver<WindowInput> inputs, Sender<SupervisorEvent> events) {
  while (auto input = inputs.recv()) {
    if (!events.send(std::visit([](auto in) { return SupervisorEvent(in); }, *input))) return;
  }
}

}  // namespace

bool greets_as(const Message& m, Build build) {
  const auto* hello = std::get_if<Hello>(&m);
  return hello && hello->protocol == kProtocolVersion && hello->schema == kSchemaVersion &&
         hello->build == build_letter(build);
}

Result<SessionReport> run_session(SessionConfig config, ModeStep mode_step, std::shared_ptr<OutsideRequests> outside) {
  // This thread joins the frame chain when it launches A. Its part ends with the session, however
  // the session ends: what the caller does next (the report, the process's end and its exit
  // handlers) never holds a core in real time.
  struct LeaveFrameChain {
    ~LeaveFrameChain() { platform::leave_frame_chain(); }
  } leave_frame_chain_at_end;
  const Instant session_start = Clock::now();
  auto [events_tx, events_rx] = bounded_channel<SupervisorEvent>(kEventQueue);
  if (!config.pictures) config.pictures = std::make_shared<BufferPool>(kPictureBytes, kSparePictures);

  SessionTrace trace(config.trace);
  trace.session_started(session_start);
  auto launched = launch_engine(config.settings.package_dir, kFirstGeneration, config.public_key, Fault::None);
  trace.first_launch_ended(session_start, launched ? nullptr : &launched.error());
  if (!launched) return std::move(launched).error();
  if (auto reading = start_engine_reader(std::move(launched->output), kFirstGeneration, events_tx, config.trace,
                                         config.pictures);
      !reading) {
    return std::move(reading).error();
  }
  EngineLink engine_a = std::move(launched->link);

  auto first = events_rx.recv_timeout(kGreetingLimit);
  if (!first) return Error("A ne répond pas", to_error(first.error()));
  auto* greeting = std::get_if<EngineMessage>(&*first);
  if (!greeting || greeting->from != kFirstGeneration || !greeting->message) return Error("A a échoué au démarrage");
  if (!greets_as(*greeting->message, kFirstGeneration.build)) {
    return Error(format_text("moteur incompatible : {}", debug_text(*greeting->message)));
  }
  // A's first picture is due once it is asked to draw, not from its launch: a greeting that
  // takes most of its 5 s must not count against the image watchdog.
  engine_a.last_frame_at = Clock::now();
  trace.first_engine_greeted(engine_a.last_frame_at);
  if (auto sent = send_to_engine(engine_a, Snapshot{State{}}); !sent) return std::move(sent).error();
  if (auto sent = send_to_engine(engine_a, Commit{0}); !sent) return std::move(sent).error();
  trace.first_engine_active();

  auto commands = start_attack_path(events_tx);
  if (!commands) return std::move(commands).error();

  if (config.window) {
    if (auto started = platform::start_detached_thread(
            [inputs = std::move(config.window->inputs), events = events_tx]() mutable {
              run_input_forwarder(std::move(inputs), std::move(events));
            });
        !started) {
      return std::move(started).error();
    }
  }

  if (!mode_step) {
    if (config.window) {
      mode_step = window_step;
    } else {
      mode_step = [scenario = Scenario(config.settings.handovers)](Supervisor& s) mutable { return scenario.step(s); };
    }
  }
  // The supervisor holds the only sender left here, but for the one requests from outside use.
  std::optional<Sender<SupervisorEvent>> outside_tx;
  if (outside) outside_tx = events_tx;
  Supervisor sup(std::move(engine_a), std::move(config), std::move(events_tx), std::move(*commands),
                 std::move(mode_step), session_start);

  // Requests from outside reach the supervisor while its loop runs, and no longer after.
  struct Attached {
    OutsideRequests* outside;
    ~Attached() {
      if (outside) outside->detach();
    }
  } attached{outside.get()};
  if (outside) outside->attach(std::move(*outside_tx));
  auto loop = sup.run_loop(events_rx);
  if (!loop) return std::move(loop).error();
  return sup.finish_session();
}

}  // namespace talo
