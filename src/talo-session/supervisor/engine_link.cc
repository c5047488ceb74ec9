#include "talo-session/supervisor/engine_link.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/format.h"
#include "talo-session/package/verify_package.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

namespace {

// Writes each queued message as one frame, the messages of a batch one after the other; stops
// at the first failed write or once the channel is closed and drained, then closes the engine's
// input by dropping the pipe.
void run_writer(Receiver<EngineCommand> commands, platform::PipeEnd input) {
  const auto write = [&](const Message& message) {
    return static_cast<bool>(write_all(input, encode_message(message)));
  };
  for (;;) {
    auto command = commands.recv();
    if (!command) break;
    if (const auto* message = std::get_if<Message>(&*command)) {
      if (!write(*message)) break;
    } else if (!std::ranges::all_of(std::get<std::vector<Message>>(*command), write)) {
      break;
    }
  }
}

void run_reader(platform::PipeEnd output, std::uint32_t index, Sender<SupervisorEvent> events) {
  for (;;) {
    auto read = read_message(output);
    bool last = true;
    Result<Message> outcome = Error("le moteur s'est arrêté");
    if (!read) {
      outcome = std::move(read).error();
    } else if (*read) {
      outcome = std::move(**read);
      last = false;
    }
    if (!events.send(SupervisorEvent(EngineMessage{index, std::move(outcome)}))) return;
    if (last) return;
  }
}

}  // namespace

Result<LaunchedEngine> launch_engine(const std::string& package_dir, const std::string& build,
                                     std::span<const std::uint8_t> public_key, std::uint32_t index, Fault fault) {
  auto verified = verify_package(package_dir, build, public_key);
  if (!verified) return std::move(verified).error();

  std::vector<std::string> args;
  if (fault != Fault::None) args = {"--panne", std::string(fault_argument(fault))};
  auto spawned = platform::Process::spawn(verified->executable.native(), verified->path, args);
  if (!spawned) return std::move(spawned).error();

  auto [tx, rx] = bounded_channel<EngineCommand>(kCommandQueue);
  std::thread(run_writer, std::move(rx), std::move(spawned->input)).detach();

  LaunchedEngine launched;
  launched.link.process = std::move(spawned->process);
  launched.link.commands = std::move(tx);
  launched.link.last_frame_at = Clock::now();
  launched.link.name = build;
  launched.link.index = index;
  launched.output = std::move(spawned->output);
  return launched;
}

void start_engine_reader(platform::PipeEnd output, std::uint32_t index, Sender<SupervisorEvent> events) {
  std::thread(run_reader, std::move(output), index, std::move(events)).detach();
}

namespace {

Status queue_command(EngineLink& link, EngineCommand command) {
  if (!link.commands) return Error("moteur fermé");
  auto sent = link.commands->try_send(std::move(command));
  if (!sent) return Error(format_text("moteur {} saturé ou fermé : {}", link.name, to_error(sent.error()).message()));
  return {};
}

}  // namespace

Status send_to_engine(EngineLink& link, Message message) {
  return queue_command(link, EngineCommand(std::in_place_index<0>, std::move(message)));
}

Status send_batch_to_engine(EngineLink& link, std::vector<Message> messages) {
  return queue_command(link, EngineCommand(std::in_place_index<1>, std::move(messages)));
}

void close_commands(EngineLink& link) { link.commands.reset(); }

Result<std::optional<std::string>> poll_exit(EngineLink& link) {
  auto status = link.process.poll_exit();
  if (!status) return std::move(status).error();
  if (!*status) return std::optional<std::string>();
  return std::optional<std::string>((*status)->text());
}

}  // namespace talo
