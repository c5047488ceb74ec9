#include "talo-session/supervisor/engine_input.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "base/channel.h"
#include "base/coding.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo {

struct EngineInput::Shared {
  explicit Shared(platform::PipeEnd in, std::size_t cap) : input(std::move(in)), capacity(cap) {}

  std::mutex mu;
  std::condition_variable changed;  // a command was queued, a write ended, or the input closed
  std::deque<EngineCommand> queue;
  bool writing = false;  // a thread is writing to `input`, outside the lock
  bool closed = false;   // no more commands will come
  bool failed = false;   // a write failed: nothing more is written
  platform::PipeEnd input;
  const std::size_t capacity;
  Bytes direct;  // the encoding buffer of the sending thread's own writes
};

namespace {

Status write_command(platform::PipeEnd& input, const EngineCommand& command, Bytes& scratch) {
  if (const auto* message = std::get_if<Message>(&command)) return write_message(input, *message, scratch);
  for (const Message& message : std::get<std::vector<Message>>(command)) {
    if (auto ok = write_message(input, message, scratch); !ok) return ok;
  }
  return {};
}

// Writes the queued commands in order until the input is closed and the queue drained, or a
// write fails; then closes the engine's input.
void run_writer(std::shared_ptr<EngineInput::Shared> s, std::string name) {
  platform::set_current_thread_name(name.c_str());
  platform::join_frame_chain();
  Bytes scratch;
  std::unique_lock lock(s->mu);
  for (;;) {
    s->changed.wait(lock, [&] { return !s->writing && (!s->queue.empty() || s->closed || s->failed); });
    if (s->failed || s->queue.empty()) break;
    EngineCommand command = std::move(s->queue.front());
    s->queue.pop_front();
    s->writing = true;
    lock.unlock();
    const bool written = static_cast<bool>(write_command(s->input, command, scratch));
    lock.lock();
    s->writing = false;
    if (!written) s->failed = true;
  }
  s->failed = true;
  s->queue.clear();
  s->input.close();
}

}  // namespace

Result<std::unique_ptr<EngineInput>> EngineInput::start(platform::PipeEnd input, std::size_t capacity,
                                                        std::string thread_name) {
  auto shared = std::make_shared<Shared>(std::move(input), capacity);
  if (auto started = platform::start_detached_thread(
          [shared, name = std::move(thread_name)]() mutable { run_writer(shared, std::move(name)); });
      !started) {
    return std::move(started).error();
  }
  return std::make_unique<EngineInput>(std::move(shared));
}

// Waiters are woken once the lock is released, so that the writer does not wake only to wait
// for the lock its waker still holds.
EngineInput::~EngineInput() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
  }
  shared_->changed.notify_all();
}

Status EngineInput::send(EngineCommand command) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  if (s.failed) return to_error(SendFailure::Closed);
  bool wake = false;
  if (s.queue.empty() && !s.writing) {
    if (const auto* message = std::get_if<Message>(&command)) {
      s.writing = true;
      lock.unlock();
      encode_message_into(s.direct, *message);
      auto written = s.input.write_whole_if_room(s.direct);
      lock.lock();
      s.writing = false;
      // A failed write is the engine's input gone, as when the writer thread's write fails:
      // this command was taken, the next ones are refused.
      if (!written) s.failed = true;
      // Only a writer with something to do is woken: waking it for nothing would cost the very
      // hop that this write saved.
      wake = s.failed || s.closed || !s.queue.empty();
      if (!written || *written) {
        lock.unlock();
        if (wake) s.changed.notify_all();
        return {};
      }
    }
  }
  if (s.queue.size() >= s.capacity) {
    lock.unlock();
    if (wake) s.changed.notify_all();
    return to_error(SendFailure::Full);
  }
  s.queue.push_back(std::move(command));
  lock.unlock();
  s.changed.notify_all();
  return {};
}

}  // namespace talo
