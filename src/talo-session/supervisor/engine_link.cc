/*
 * Starts an engine process from a verified package and carries messages both ways. Commands go
 * through the link's sink to the engine's input; a detached reader thread turns the engine's
 * output into supervisor events, each marked with the generation it came from. The caller launches
 * first and then passes the returned output to the reader. After that, the event channel is how
 * the reader reports to the session, including the engine's end.
 */
#include "talo-session/supervisor/engine_link.h"

#include <utility>

#include "base/format.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "talo-session/package/verify_package.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

namespace {

// Sends one event per message and then one last event holding an error, either the read failure or
// "le moteur s'est arrêté" at the end of the output. If the receiver is gone, it stops without
// that last event.
void run_reader(platform::PipeEnd output, Generation engine, Sender<SupervisorEvent> events,
                std::shared_ptr<TraceLog> trace, std::shared_ptr<BufferPool> pictures) {
  platform::set_current_thread_name(("talo-depuis-" + engine.name()).c_str());
  platform::join_frame_chain();
  if (trace) trace->name_thread(format_text("talo-depuis-{} (génération {})", engine.letter(), engine.number));
  for (;;) {
    auto read = pictures ? read_message(output, *pictures) : read_message(output);
    // Starts out as the case of an ended output; only a message that was read clears it.
    bool last = true;
    Result<Message> outcome = Error("le moteur s'est arrêté");
    if (!read) {
      outcome = std::move(read).error();
    } else if (*read) {
      // `frame` points into `read`, so the trace entry has to be written before the message is
      // moved out below.
      if (const auto* frame = trace ? std::get_if<Frame>(&**read) : nullptr) {
        trace->instant("image_recue", "moteur", Clock::now(),
                       format_text("\"moteur\": {}, \"generation\": {}, \"seq\": {}", json_string(engine.name()),
                                   engine.number, frame->state.seq));
      }
      outcome = std::move(**read);
      last = false;
    }
    if (!events.send(SupervisorEvent(EngineMessage{engine, std::move(outcome)}))) return;
    if (last) return;
  }
}

}  // namespace

Result<LaunchedEngine> launch_engine(const std::string& package_dir, Generation engine,
                                     std::span<const std::uint8_t> public_key, Fault fault,
                                     const RefusedBuilds& refused) {
  const std::string build = engine.name();
  auto verified = verify_package(package_dir, build, public_key);
  if (!verified) return std::move(verified).error();
  // Refusal goes by the digest of the bytes, not by the build's letter, so it has to follow the
  // verification that yields the digest. The same bytes under the other letter are refused as
  // well, while a replaced executable gets a new try.
  if (auto why = refused.why(verified->sha256)) return Error(format_text("build déjà refusé : {}", *why));

  // What follows is short and on the way to the engine's first picture: the start of the
  // process, which inherits the class, is part of the frame chain; the verification above,
  // which may read a large file, is not.
  platform::join_frame_chain();
  std::vector<std::string> args;
  if (fault != Fault::None) args = {"--panne", std::string(fault_argument(fault))};
  auto spawned = platform::Process::spawn(verified->executable.native(), verified->path, args);
  if (!spawned) return std::move(spawned).error();

  auto input = EngineInput::start(std::move(spawned->input), kCommandQueue, "talo-vers-" + build);
  // Returning here drops the spawned process, which terminates the engine just started.
  if (!input) return std::move(input).error();

  LaunchedEngine launched;
  launched.link.process = std::move(spawned->process);
  launched.link.commands = std::move(*input);
  // No frame has come yet: the time of launch stands in, so that an engine's silence is measured
  // from its start. last_frame stays empty.
  launched.link.last_frame_at = Clock::now();
  launched.link.generation = engine;
  launched.link.digest = std::move(verified->sha256);
  launched.output = std::move(spawned->output);
  return launched;
}

Status start_engine_reader(platform::PipeEnd output, Generation engine, Sender<SupervisorEvent> events,
                          std::shared_ptr<TraceLog> trace, std::shared_ptr<BufferPool> pictures) {
  // The lambda owns the pipe end and the sender, so both are released when the reader ends. Nobody
  // joins the thread.
  return platform::start_detached_thread([output = std::move(output), engine, events = std::move(events),
                                          trace = std::move(trace), pictures = std::move(pictures)]() mutable {
    run_reader(std::move(output), engine, std::move(events), std::move(trace), std::move(pictures));
  });
}

namespace {

// Both kinds of send pass through here, so a closed link gives the same error for either.
Status queue_command(EngineLink& link, EngineCommand command) {
  if (!link.commands) return Error("moteur fermé");
  auto sent = link.commands->send(std::move(command));
  if (!sent) return Error(format_text("moteur {} saturé ou fermé : {}", link.generation.letter(), sent.error().message()));
  return {};
}

}  // namespace

Status send_to_engine(EngineLink& link, Message message) {
  return queue_command(link, EngineCommand(std::in_place_index<0>, std::move(message)));
}

// The batch takes a single place in the queue: 65 messages fit even though kCommandQueue is 64.
Status send_batch_to_engine(EngineLink& link, std::vector<Message> messages) {
  return queue_command(link, EngineCommand(std::in_place_index<1>, std::move(messages)));
}

// The process is left running; it is up to the engine to exit when its input ends. A second call
// does nothing.
void close_commands(EngineLink& link) { link.commands.reset(); }

// An error means the poll itself failed, an empty optional that the engine still runs, and a text
// that it has exited.
Result<std::optional<std::string>> poll_exit(EngineLink& link) {
  auto status = link.process.poll_exit();
  if (!status) return std::move(status).error();
  if (!*status) return std::optional<std::string>();
  return std::optional<std::string>((*status)->text());
}

}  // namespace talo
