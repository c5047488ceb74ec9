// For tests: a library preloaded into a program (LD_PRELOAD) that, the first time the program
// opens the path TALO_SWAP_PATH, first renames the file TALO_SWAP_WITH onto that path, then lets
// the opening go on. This is someone who replaces a file between the program's look at its name
// and its opening, held at the one moment that matters instead of raced for.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> swapped{false};

void swap_if_due(const char* path) {
  const char* target = ::getenv("TALO_SWAP_PATH");
  const char* with = ::getenv("TALO_SWAP_WITH");
  if (target == nullptr || with == nullptr || path == nullptr || ::strcmp(path, target) != 0) return;
  if (swapped.exchange(true)) return;
  (void)::rename(with, target);
}

// The mode argument is there only when the flags ask for a new file.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  swap_if_due(path);
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  swap_if_due(path);
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  swap_if_due(path);
  return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  swap_if_due(path);
  return next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
}

// The checked forms that fortified builds call.
int __open_2(const char* path, int flags) {
  swap_if_due(path);
  return next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  swap_if_due(path);
  return next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

}  // extern "C"
