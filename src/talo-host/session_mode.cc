#include "talo-host/session_mode.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "base/coding.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "platform/pipe.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "talo-host/report.h"
#include "talo-host/window/window.h"
#include "talo-session/package/key_file.h"
#include "talo-session/protocol/message.h"
#include "talo-session/supervisor/control_server.h"
#include "talo-session/supervisor/supervisor.h"
#include "talo-session/supervisor/supervisor_event.h"

namespace talo {

namespace {

// Runs the session on a second thread while this thread runs the window; the two meet only
// through the frames and click channels and the final join. The session thread owns all it
// touches, the sending end of its result included, so that it can be left running when the
// window fails: it then ends with the process.
Result<SessionReport> run_with_window(SessionConfig config, std::shared_ptr<OutsideRequests> outside) {
  // The key R asks for a handover where the session makes several.
  const WindowKeys keys{.handover_key = config.settings.takes_handover_key()};
  TraceLog* const trace = config.trace.get();  // held by the caller beyond the window
  // Shared with the window, which gives back the buffers of the pictures it drops.
  config.pictures = std::make_shared<BufferPool>(kPictureBytes, kSparePictures);
  std::shared_ptr<BufferPool> spares = config.pictures;
  auto [frames_tx, frames_rx] = unbounded_channel<ShownPicture>();
  auto [inputs_tx, inputs_rx] = unbounded_channel<WindowInput>();
  config.window = WindowLink{std::move(frames_tx), std::move(inputs_rx)};
  auto [outcome_tx, outcome_rx] = bounded_channel<Result<SessionReport>>(1);

  auto started = platform::start_thread([outcome = std::move(outcome_tx), config = std::move(config),
                                         outside = std::move(outside)]() mutable {
    try {
      (void)outcome.send(run_session(std::move(config), {}, std::move(outside)));
    } catch (...) {
      // An escaped exception is this thread's panic: no result is sent, which is reported
      // below without its payload.
    }
  });
  if (!started) return std::move(started).error();
  std::thread session = std::move(*started);

  if (auto shown = run_window(std::move(frames_rx), std::move(inputs_tx),
                              {.keys = keys, .options = {}, .trace = trace, .spares = std::move(spares)});
      !shown) {
    // The session is neither waited for nor stopped: it ends with the process.
    session.detach();
    return std::move(shown).error();
  }
  session.join();
  auto outcome = outcome_rx.try_recv();
  if (!outcome) return Error("l'hôte s'est arrêté brutalement");
  return std::move(*outcome);
}

}  // namespace

namespace {

// Where the session makes several handovers, its log lines are written as they come, by a thread
// of their own: standard output may be slow, and the supervisor never waits for it. The lines
// written are counted, so that the summary leaves them out.
struct LiveLog {
  std::thread thread;
  std::shared_ptr<std::atomic<std::size_t>> written = std::make_shared<std::atomic<std::size_t>>(0);
};

Result<LiveLog> start_live_log(SessionConfig& config) {
  auto [lines_tx, lines_rx] = unbounded_channel<std::string>();
  LiveLog live;
  auto started = platform::start_thread([lines = std::move(lines_rx), written = live.written]() mutable {
    platform::PipeEnd out = platform::PipeEnd::standard_output();
    while (auto line = lines.recv()) {
      (void)write_all(out, text_bytes(*line));
      ++*written;
    }
    out.release();
  });
  if (!started) return std::move(started).error();
  live.thread = std::move(*started);
  config.on_log_line = [lines = std::move(lines_tx)](const LogEntry& entry) mutable {
    (void)lines.send(log_line_text(entry));
  };
  return live;
}

// With --suivre: each time the key file is written anew, the last step of a seal, a handover is
// asked for. The watch's thread ends with the follower.
class PackageFollower {
 public:
  static Result<std::unique_ptr<PackageFollower>> start(const std::string& key_file,
                                                        std::shared_ptr<OutsideRequests> outside) {
    auto watch = platform::FileWatch::start(key_file);
    if (!watch) return std::move(watch).error();
    auto follower = std::make_unique<PackageFollower>();
    follower->watch_ = std::move(*watch);
    auto started = platform::start_thread([f = follower.get(), outside = std::move(outside)] {
      platform::set_current_thread_name("talo-suivi");
      for (;;) {
        auto written = f->watch_.wait();
        if (!written || !*written) return;
        (void)outside->post(OutsideRequest::NewSeal);
      }
    });
    if (!started) return std::move(started).error();
    follower->thread_ = std::move(*started);
    return follower;
  }
  ~PackageFollower() {
    watch_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  platform::FileWatch watch_;
  std::thread thread_;
};

// The signals a session takes while it runs, before any thread is started. Where it makes
// several handovers, SIGUSR2 asks for one, as the key R does; elsewhere it is ignored. Where it
// makes several without a window or a trace, SIGTERM and SIGINT end it as closing the window
// does, its report printed, and then the program by that signal.
Status take_signals(const SessionSettings& settings, bool traced, const std::shared_ptr<OutsideRequests>& outside) {
  std::function<void()> on_handover;
  std::function<void(int)> on_end;
  if (settings.repeated_handovers()) {
    on_handover = [outside] { (void)outside->post(OutsideRequest::NextHandover); };
    if (!settings.window && !traced) on_end = [outside](int) { (void)outside->post(OutsideRequest::End); };
  }
  return platform::take_session_signals(std::move(on_handover), std::move(on_end));
}

// The session to its printed summary, noted in `trace` when there is one.
Status run_and_print(const SessionSettings& settings, std::shared_ptr<TraceLog> trace) {
  auto outside = std::make_shared<OutsideRequests>();
  if (auto taken = take_signals(settings, trace != nullptr, outside); !taken) return taken;
  // Listening before the session starts, stopped and removed once it has ended.
  std::unique_ptr<ControlServer> control;
  if (settings.control_path) {
    auto started = ControlServer::start(*settings.control_path, outside);
    if (!started) return std::move(started).error();
    control = std::move(*started);
  }
  std::unique_ptr<PackageFollower> follower;
  if (settings.follow_package) {
    auto started = PackageFollower::start(settings.key_file, outside);
    if (!started) return std::move(started).error();
    follower = std::move(*started);
  }
  auto key = read_public_key_file(settings.key_file);
  if (!key) return std::move(key).error();

  SessionConfig config;
  config.settings = settings;
  config.public_key = std::move(*key);
  config.trace = std::move(trace);
  std::optional<LiveLog> live;
  if (settings.repeated_handovers()) {
    auto started = start_live_log(config);
    if (!started) return std::move(started).error();
    live = std::move(*started);
  }

  auto report = settings.window ? run_with_window(std::move(config), outside) : run_session(std::move(config), {}, outside);
  control.reset();
  follower.reset();
  // The session's end dropped the last sender of its log lines: the thread has them all once it
  // ends. A session left running (its window failed) still holds one.
  std::size_t written = 0;
  if (live && report) {
    live->thread.join();
    written = live->written->load();
  } else if (live) {
    live->thread.detach();
  }
  // A session ended by a signal's ending (its engines killed) is not reported: the signal ends
  // the program.
  platform::hold_while_ending_by_signal();
  if (!report) return std::move(report).error();
  platform::PipeEnd out = platform::PipeEnd::standard_output();
  Status printed = print_report(*report, out, written);
  out.release();  // standard output stays open for whoever writes after us
  return printed;
}

}  // namespace

Status run_session_mode(const SessionSettings& settings, TraceFile* trace) {
  Status ran = run_and_print(settings, trace ? trace->log() : nullptr);
  if (!trace) return ran;
  // Whatever the session's end: its report (or its error) is given first, as without a trace.
  Status written = trace->write(ran ? std::string("\"fin\": \"terminee\"")
                                    : "\"fin\": \"echec\", \"erreur\": " + json_string(ran.error().one_line()));
  if (written) return ran;
  if (ran) return written;
  // Both failed: the trace's error goes first, the session's is the one the program ends with.
  std::fputs(written.error().report().c_str(), stderr);
  return ran;
}

}  // namespace talo
