/*
 * Opens the platform's window on the calling thread and runs a relay thread beside it, the two
 * sharing one FrameSlot. The relay gets the incoming pictures, the slot, the stop flag and a
 * notifier that posts to the window, while the window's loop asks WindowData for what to show.
 * Once the loop returns, the relay is stopped and joined, then the window is destroyed, and the
 * statistics are read last.
 */
#include "talo-host/window/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/runtime.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "talo-host/window/image_relay.h"
#include "talo-host/window/window_data.h"
#include "talo-host/window/window_stats.h"

namespace talo {

namespace {

class PostingNotifier final : public WindowNotifier {
 public:
  explicit PostingNotifier(platform::SessionWindow& window) : window_(window) {}
  bool post_frame_ready() override { return window_.post(platform::WindowPost::FrameReady); }
  bool post_stream_ended() override { return window_.post(platform::WindowPost::StreamEnded); }

 private:
  platform::SessionWindow& window_;
};

void print_stats(FrameSlot& slot, const PaintStats& paints) {
  FrameCounters counters;
  {
    // The lock covers only the copy, so formatting and writing to standard error never hold it.
    std::lock_guard lock(slot.mu);
    counters = slot.counters;
  }
  std::string line = window_stats_line(counters, paints);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Status run_window(Receiver<ShownPicture> frames, Sender<WindowInput> inputs, WindowSettings settings) {
  TraceLog* const trace = settings.trace;
  const WindowKeys keys = settings.keys;
  FrameSlot slot;
  slot.spares = std::move(settings.spares);
  std::atomic<bool> stop{false};
  if (trace != nullptr) trace->name_thread("fenêtre");
  WindowData data(slot, std::move(inputs), keys, trace);

  auto opened = platform::open_session_window(data, settings.options);
  // No thread runs yet, so this return needs no join.
  if (!opened) return std::move(opened).error();
  std::unique_ptr<platform::SessionWindow> window = std::move(*opened);
  PostingNotifier notifier(*window);

  Status result;
  std::atomic<bool> relay_failed{false};
  std::thread relay;
  // `frames` moves into the thread; the rest is captured by reference, so the relay must be joined
  // before these locals go.
  if (auto started = platform::start_thread([&, frames = std::move(frames)]() mutable {
        platform::set_current_thread_name("talo-images");
        // The relay waits on its channel and passes each frame on at once.
        platform::join_frame_chain();
        try {
          run_image_relay(std::move(frames), slot, stop, notifier);
        } catch (...) {
          // Catching here lets leave_frame_chain() still run and carries the failure to the window
          // thread, which reads the flag after the join.
          relay_failed = true;
        }
        platform::leave_frame_chain();
      })) {
    relay = std::move(*started);
  } else {
    stop = true;
    result = Error("création du relais d'images", std::move(started).error());
  }

  if (relay.joinable()) {
    window->show();
    // The loop waits on the display and the relay's posts, and paints each frame as it comes.
    platform::join_frame_chain();
    result = window->run();
    platform::leave_frame_chain();
    stop = true;
    relay.join();
    // An error from the window's loop takes precedence over the relay's.
    if (relay_failed && result) result = Error("le relais d'images a paniqué");
  }
  // Must follow the join: the relay's notifier holds a reference to this window.
  window.reset();
  if (trace != nullptr) {
    trace->instant("fenetre", "fenetre", std::chrono::steady_clock::now(),
                   display_stats_args(data.frames_taken(), data.display_stats()));
  }
  print_stats(slot, data.paint_stats());
  return result;
}

}  // namespace talo
