// A native handle (a descriptor on POSIX, a HANDLE on Windows) owned by one object: closed when
// dropped, moved but never copied.
#pragma once

#include <utility>

namespace talo::platform {

#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle h) : h_(h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }

  bool is_open() const { return h_ != kNoHandle; }
  NativeHandle get() const { return h_; }
  NativeHandle release() { return std::exchange(h_, kNoHandle); }
  void close();
  // Where a call that creates a handle stores it (the handle held must be closed).
  NativeHandle* out() { return &h_; }

 private:
  NativeHandle h_ = kNoHandle;
};

}  // namespace talo::platform
