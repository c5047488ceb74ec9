// Loaded into talo-host by bench/run_bench (LD_PRELOAD): when the host exits, appends one line to
// the file named by TALO_BENCH_RUSAGE with what the host used itself (all its threads) and what
// its children it reaped (the engines) used:
//
//   pid voluntary involuntary cpu_us children_voluntary children_involuntary children_cpu_us
//
// Both variables are taken out of the environment as the library loads, so the engines the host
// starts run without it. The host ends through _Exit, which runs no destructor: the library's
// own _Exit, found before the C library's, writes the line and then calls that one.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_path[4096];
bool g_written = false;

long long cpu_us(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

__attribute__((constructor)) void take_path() {
  if (const char* path = std::getenv("TALO_BENCH_RUSAGE"); path && std::strlen(path) < sizeof g_path) {
    std::strcpy(g_path, path);
  }
  ::unsetenv("TALO_BENCH_RUSAGE");
  ::unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void write_usage() {
  if (!g_path[0] || g_written) return;
  g_written = true;
  rusage self{}, children{};
  if (::getrusage(RUSAGE_SELF, &self) != 0 || ::getrusage(RUSAGE_CHILDREN, &children) != 0) return;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%d %ld %ld %lld %ld %ld %lld\n", static_cast<int>(::getpid()),
                              self.ru_nvcsw, self.ru_nivcsw, cpu_us(self), children.ru_nvcsw, children.ru_nivcsw,
                              cpu_us(children));
  const int fd = ::open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));  // one write: lines of concurrent hosts stay whole
  ::close(fd);
}

}  // namespace

extern "C" void _Exit(int status) noexcept {
  write_usage();
  using Exit = void (*)(int);
  if (const auto real = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "_Exit"))) real(status);
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}
