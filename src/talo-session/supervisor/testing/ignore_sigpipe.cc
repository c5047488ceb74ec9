// The host ignores SIGPIPE from its first line; so does every test program that drives engines,
// or a write to an engine that has just been terminated would kill the test instead of failing.
#include "platform/runtime.h"

namespace {
const bool sigpipe_ignored = (talo::platform::ignore_sigpipe(), true);
}  // namespace
