// Spare byte buffers of one size handed from the threads that drop them to the threads that
// fill them, so that a stream of same-sized messages (the engines' 64 KiB pictures) reuses a
// few buffers instead of allocating and zero-filling one for each.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "base/coding.h"

namespace talo {

class BufferPool {
 public:
  // Keeps at most `capacity` spare buffers of `size` bytes each.
  BufferPool(std::size_t size, std::size_t capacity) : size_(size), capacity_(capacity) { spares_.reserve(capacity); }

  std::size_t buffer_size() const { return size_; }

  // A buffer of buffer_size() bytes: a spare one as it was given back (its bytes are whatever
  // they were), or a new one.
  Bytes take() {
    {
      std::lock_guard hold(lock_);
      if (!spares_.empty()) {
        Bytes spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
      }
    }
    return Bytes(size_);
  }

  // Takes back a buffer that is no longer needed; one of another size, or one past the
  // capacity, is freed here, outside the lock.
  void give(Bytes&& buffer) {
    Bytes dropped = std::move(buffer);
    if (dropped.size() != size_) return;
    std::lock_guard hold(lock_);
    if (spares_.size() < capacity_) spares_.push_back(std::move(dropped));
  }

 private:
  const std::size_t size_;
  const std::size_t capacity_;
  std::mutex lock_;
  std::vector<Bytes> spares_;
};

}  // namespace talo
