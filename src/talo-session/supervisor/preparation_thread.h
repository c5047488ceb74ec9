// The thread that launches a handover's standby. It reads the package, which may be slow or
// stuck, and the session may end meanwhile: nothing at the end of a session waits for it. The
// next handover starts only once it has finished, and joins it first.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "base/result.h"
#include "platform/thread.h"

namespace talo {

class PreparationThread {
 public:
  PreparationThread() = default;
  PreparationThread(const PreparationThread&) = delete;
  PreparationThread& operator=(const PreparationThread&) = delete;
  ~PreparationThread() {
    if (thread_.joinable()) thread_.detach();  // it owns all it uses
  }

  // Whether no preparation thread runs: the last one, once it has finished, is joined here.
  bool idle() {
    if (!thread_.joinable()) return true;
    if (!finished_->load(std::memory_order_acquire)) return false;
    thread_.join();
    return true;
  }

  // Starts `body` on the preparation thread; only while idle().
  template <class F>
  Status start(F body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = platform::start_thread([finished, body = std::move(body)]() mutable {
      body();
      finished->store(true, std::memory_order_release);
    });
    if (!started) return std::move(started).error();
    thread_ = std::move(*started);
    finished_ = std::move(finished);
    return {};
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

}  // namespace talo
