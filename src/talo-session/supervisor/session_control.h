// Requests made to a session from outside it (a signal): posted to its supervisor while it runs;
// those made before it starts (the first few) are kept and given to it then; refused once it
// has ended.
#pragma once

#include <mutex>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "base/channel.h"

namespace talo {

// A command line from the control socket, and where its one-line answer goes.
struct ControlCommand {
  std::string line;
  Sender<std::string> answer;
};

// What a request from outside asks for.
enum class OutsideRequest {
  NextHandover,  // a handover, where the session makes several
  End,           // the end of the session, as closing the window does
  NewSeal,       // the package has been sealed anew: a handover, the retry delay forgiven
};

template <class Event>
class SessionControl {
 public:
  // The session's supervisor takes what is posted from now on, until detach().
  void attach(Sender<Event> events) {
    std::lock_guard hold(mu_);
    events_ = std::move(events);
    for (Event& event : early_) (void)events_->try_send(std::move(event));
    early_.clear();
  }
  void detach() {
    std::lock_guard hold(mu_);
    events_.reset();
    over_ = true;
  }
  // Waits while the session's queue is full; false once the session has ended.
  bool post(Event event) {
    std::optional<Sender<Event>> events;
    {
      std::lock_guard hold(mu_);
      if (over_) return false;
      if (!events_) {
        if (early_.size() < kEarlyRequests) early_.push_back(std::move(event));
        return true;
      }
      events = events_;
    }
    return static_cast<bool>(events->send(std::move(event)));
  }

 private:
  std::mutex mu_;
  std::optional<Sender<Event>> events_;
  static constexpr std::size_t kEarlyRequests = 8;
  std::vector<Event> early_;  // made before the session started
  bool over_ = false;
};

}  // namespace talo
