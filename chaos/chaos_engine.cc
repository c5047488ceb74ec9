// The fault-injecting engine of the chaos sessions (Linux). Sealed into a package in place of
// the engine, it starts the real engine named by "chaos.plan" beside it, relays every message in
// both directions, and at the point the plan names kills the real engine, stalls, truncates,
// corrupts or repeats a message, greets wrongly, or starts late. It ends as the real engine
// ended (same exit code, same signal), so that the host sees one engine.
//
// Beside itself it leaves "fired" when its fault has fired, "engine.err" with what the real
// engine wrote on its standard error, and "leak" (with exit status 86, before greeting) when it
// was started holding any descriptor besides 0, 1 and 2.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/coding.h"
#include "chaos/chaos_plan.h"

namespace talo::chaos {
namespace {

namespace fs = std::filesystem;

constexpr int kLeakExit = 86;
constexpr std::uint8_t kHelloTag = 1, kAckTag = 4;

std::vector<int> inherited_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

void append_marker(const fs::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << '\n';
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes; fewer only at the end of the stream or on an error.
std::size_t read_full(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Wrapper {
 public:
  Wrapper(fs::path dir, EnginePlan plan) : dir_(std::move(dir)), plan_(std::move(plan)) {}

  // Starts the real engine with the wrapper's own arguments; its descriptors are only the
  // two pipes on 0 and 1 and the inherited standard error. It dies with the wrapper.
  bool start(char** args) {
    if (plan_.fault == Fault::Slow) {
      fired();
      sleep_ms(plan_.amount);
    }
    int to_engine[2], from_engine[2];
    if (::pipe2(to_engine, O_CLOEXEC) != 0 || ::pipe2(from_engine, O_CLOEXEC) != 0) return false;
    // The engine's reports go to a file of their own, so that the host's error stands alone on
    // the host's standard error.
    const int err = ::open((dir_ / "engine.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err < 0) return false;
    std::vector<char*> argv{plan_.engine.data()};
    for (char** a = args; *a != nullptr; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(to_engine[0], 0);
      ::dup2(from_engine[1], 1);
      ::dup2(err, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_engine[0]);
    ::close(from_engine[1]);
    ::close(err);
    engine_in_ = to_engine[1];
    engine_out_ = from_engine[0];
    return true;
  }

  // Relays both ways until the real engine's output ends, then ends as the engine did.
  [[noreturn]] void run() {
    std::thread([this] {
      relay(0, engine_in_, Direction::ToEngine);
      ::close(engine_in_);  // the engine sees the end of its input
    }).detach();
    relay(engine_out_, 1, Direction::FromEngine);
    // The host's side is closed or the engine's output ended: a real engine would see its
    // writes fail from now on.
    ::close(1);
    ::close(engine_out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }

 private:
  // Carries messages from `in` to `out` until either side ends or the fault ends the direction.
  void relay(int in, int out, Direction direction) {
    std::vector<std::uint8_t> message;
    std::array<std::uint32_t, 13> seen{};
    for (;;) {
      message.resize(4);
      const std::size_t prefix = read_full(in, message.data(), 4);
      if (prefix < 4) {
        write_all(out, message.data(), prefix);
        return;
      }
      const std::uint32_t length = decode_u32(message.data());
      message.resize(4 + static_cast<std::size_t>(length));
      const std::size_t body = read_full(in, message.data() + 4, length);
      if (body < length) {
        write_all(out, message.data(), 4 + body);
        return;
      }
      const std::uint8_t tag = length > 0 && message[4] < seen.size() ? message[4] : 0;
      const bool trigger = !fired_ && plan_.fault != Fault::None && plan_.fault != Fault::Slow &&
                           plan_.direction == direction && tag == plan_.tag && ++seen[tag] == plan_.occurrence;
      if (!trigger) {
        if (!write_all(out, message.data(), message.size())) return;
        continue;
      }
      fired();
      if (!apply_fault(out, direction, message)) return;
    }
  }

  // Applies the fault to the triggering message; false when the direction ends here.
  bool apply_fault(int out, Direction direction, std::vector<std::uint8_t>& message) {
    switch (plan_.fault) {
      case Fault::Kill:
        ::kill(pid_, SIGKILL);
        // Whatever the engine wrote before it died still reaches the host.
        return direction == Direction::FromEngine;
      case Fault::Stall:
        sleep_ms(plan_.amount);
        return write_all(out, message.data(), message.size());
      case Fault::Truncate: {
        const std::size_t keep = std::min<std::size_t>(plan_.amount, message.size() - 1);
        write_all(out, message.data(), keep);
        if (plan_.variant != 0) sleep_ms(kForeverMs);
        return false;
      }
      case Fault::Corrupt:
        message[plan_.amount % message.size()] ^= static_cast<std::uint8_t>(plan_.variant);
        return write_all(out, message.data(), message.size());
      case Fault::Duplicate:
        return write_all(out, message.data(), message.size()) && write_all(out, message.data(), message.size());
      case Fault::Greet: return greet(out, message);
      default: return write_all(out, message.data(), message.size());
    }
  }

  // The greeting's body is tag, protocol (u16), schema (u16), build letter.
  bool greet(int out, std::vector<std::uint8_t>& hello) {
    if (hello.size() < 10 || hello[4] != kHelloTag) return write_all(out, hello.data(), hello.size());
    switch (static_cast<GreetVariant>(plan_.variant)) {
      case GreetVariant::OtherLetter: hello[9] = hello[9] == 'A' ? 'B' : 'A'; break;
      case GreetVariant::Protocol: hello[5] = 2; break;  // protocol 2, little-endian
      case GreetVariant::Schema: hello[7] = 2; break;
      case GreetVariant::Drop: return true;
      case GreetVariant::Twice:
        if (!write_all(out, hello.data(), hello.size())) return false;
        break;
      case GreetVariant::Late: sleep_ms(kLateGreetingMs); break;
      case GreetVariant::NotHello: {
        std::uint8_t ack[4 + 9] = {9, 0, 0, 0, kAckTag};
        return write_all(out, ack, sizeof ack);
      }
    }
    return write_all(out, hello.data(), hello.size());
  }

  void fired() {
    fired_ = true;
    append_marker(dir_ / "fired", describe(plan_));
  }

  fs::path dir_;
  EnginePlan plan_;
  pid_t pid_ = -1;
  int engine_in_ = -1;
  int engine_out_ = -1;
  // Set by whichever relay fires first; the fault fires once.
  std::atomic<bool> fired_{false};
};

}  // namespace
}  // namespace talo::chaos

int main(int, char** argv) {
  using namespace talo::chaos;
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::path(argv[0]).parent_path();
  if (const auto fds = inherited_descriptors(); !fds.empty()) {
    std::string list;
    for (int fd : fds) list += std::to_string(fd) + ' ';
    append_marker(dir / "leak", list);
    return kLeakExit;
  }
  std::ifstream file(dir / "chaos.plan");
  std::stringstream text;
  text << file.rdbuf();
  auto plan = parse_plan(text.str());
  if (!plan) {
    std::fprintf(stderr, "chaos engine: no readable plan in %s\n", (dir / "chaos.plan").c_str());
    return 2;
  }
  Wrapper wrapper(dir, std::move(*plan));
  if (!wrapper.start(argv + 1)) {
    std::perror("chaos engine: starting the real engine");
    return 2;
  }
  wrapper.run();
}
