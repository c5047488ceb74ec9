// Channels between threads: bounded or unbounded queues with a mutex and condition variables.
// The receiver sees the channel closed once every Sender is gone and the queue is drained;
// senders see it closed once the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace talo {

enum class SendFailure { Full, Closed };
enum class RecvFailure { Timeout, Empty, Closed };

inline Error to_error(SendFailure f) {
  return Error(f == SendFailure::Full ? "sending on a full channel" : "sending on a closed channel");
}
inline Error to_error(RecvFailure f) {
  switch (f) {
    case RecvFailure::Timeout: return Error("timed out waiting on channel");
    case RecvFailure::Empty: return Error("receiving on an empty channel");
    case RecvFailure::Closed: break;
  }
  return Error("channel is empty and sending half is closed");
}

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mu;
  std::condition_variable readable;  // an item arrived or the last sender left
  std::condition_variable writable;  // room was made or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this end; the last one to go closes the channel for the receiver.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) s_->readable.notify_all();
    }
    s_.reset();
  }
  bool valid() const { return s_ != nullptr; }

  // Waits while the channel is full. The receiver is woken once the lock is released, so that
  // it does not wake only to wait for the lock its sender still holds.
  Expected<void, SendFailure> send(T value) {
    if (!s_) return SendFailure::Closed;
    {
      std::unique_lock lock(s_->mu);
      s_->writable.wait(lock, [&] { return !s_->receiver_alive || !s_->full(); });
      if (!s_->receiver_alive) return SendFailure::Closed;
      s_->queue.push_back(std::move(value));
    }
    s_->readable.notify_one();
    return {};
  }

  // Never waits.
  Expected<void, SendFailure> try_send(T value) {
    if (!s_) return SendFailure::Closed;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return SendFailure::Closed;
      if (s_->full()) return SendFailure::Full;
      s_->queue.push_back(std::move(value));
    }
    s_->readable.notify_one();
    return {};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Drops this end: senders see the channel closed and what is queued is released.
  void reset() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      s_->writable.notify_all();
    }
    s_.reset();
  }
  bool valid() const { return s_ != nullptr; }

  // Waits without limit.
  Expected<T, RecvFailure> recv() {
    if (!s_) return RecvFailure::Closed;
    std::unique_lock lock(s_->mu);
    s_->readable.wait(lock, [&] { return ready_locked(); });
    return take_locked();
  }

  template <class Clock, class Duration>
  Expected<T, RecvFailure> recv_deadline(std::chrono::time_point<Clock, Duration> deadline) {
    if (!s_) return RecvFailure::Closed;
    std::unique_lock lock(s_->mu);
    if (!s_->readable.wait_until(lock, deadline, [&] { return ready_locked(); })) return RecvFailure::Timeout;
    return take_locked();
  }

  template <class Rep, class Period>
  Expected<T, RecvFailure> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return recv_deadline(std::chrono::steady_clock::now() + timeout);
  }

  // Never waits; an empty channel that is still open gives Empty.
  Expected<T, RecvFailure> try_recv() {
    if (!s_) return RecvFailure::Closed;
    std::lock_guard lock(s_->mu);
    return take_locked();
  }

 private:
  bool ready_locked() const { return !s_->queue.empty() || s_->senders == 0; }

  Expected<T, RecvFailure> take_locked() {
    if (s_->queue.empty()) return s_->senders == 0 ? RecvFailure::Closed : RecvFailure::Empty;
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    s_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A channel holding at most `capacity` items (capacity > 0).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace talo
