// Starting threads: the programs' threads are started here, so that a thread that cannot be
// created is reported one way, as the system's error.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"
#include "platform/system_error.h"

namespace talo::platform {

template <class F>
Result<std::thread> start_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    // std::thread reports errno values in the generic category; other categories carry the
    // system's own codes.
    if (e.code().category() == std::generic_category()) return c_runtime_error(e.code().value());
    return system_error(e.code().value());
  }
}

// Starts `body` on a thread that nothing joins: it owns all it uses.
template <class F>
Status start_detached_thread(F&& body) {
  auto started = start_thread(std::forward<F>(body));
  if (!started) return std::move(started).error();
  started->detach();
  return {};
}

}  // namespace talo::platform
