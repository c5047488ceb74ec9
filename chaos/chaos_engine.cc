// The fault-injecting engine of the chaos sessions (Linux). Sealed into a package in place of
// the engine, it starts the real engine named by its plan, relays every message in both
// directions, and at the point the plan names kills the real engine, stalls, truncates,
// corrupts or repeats a message, greets wrongly, or starts late. It ends as the real engine
// ended (same exit code, same signal), so that the host sees one engine.
//
// A session may launch the same build several times. Each launch takes the next number from
// "launches" beside itself (under a lock, so that two launches at once get two numbers) and
// reads its plan from "chaos.plan.N", or from "chaos.plan" when there is no such file.
//
// Beside itself it leaves a line "launch N: fault" in "fired" when its fault has fired,
// "engine.err" with what the real engine wrote on its standard error, and "leak" (with exit
// status 86, before greeting) when it was started holding any descriptor besides 0, 1 and 2.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/coding.h"
#include "base/io.h"
#include "chaos/chaos_plan.h"
#include "platform/pipe.h"
#include "platform/runtime.h"
#include "platform/testing/file_text.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo::chaos {
namespace {

namespace fs = std::filesystem;

constexpr int kLeakExit = 86;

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

// This launch's number among the build's launches in the session, from 1; 0 when the count
// cannot be kept. The file holds the count of launches so far.
std::uint32_t claim_launch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::uint32_t launch = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    launch = static_cast<std::uint32_t>(n > 0 ? std::strtoul(text, nullptr, 10) : 0) + 1;
    const std::string next = std::to_string(launch);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) {
      launch = 0;
    }
  }
  ::close(fd);  // and with it the lock
  return launch;
}

// Keeps the bytes read through it since the last `clear`: what arrived of a message that the
// stream cut short goes on as it came.
class RecordingReader final : public Reader {
 public:
  explicit RecordingReader(Reader& inner) : inner_(inner) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_.read(buf);
    if (n) read_.insert(read_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    return n;
  }

  const Bytes& bytes() const { return read_; }
  void clear() { read_.clear(); }

 private:
  Reader& inner_;
  Bytes read_;
};

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Wrapper {
 public:
  Wrapper(fs::path dir, std::uint32_t launch, EnginePlan plan)
      : dir_(std::move(dir)), launch_(launch), plan_(std::move(plan)) {}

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
    engine_in_ = platform::PipeEnd(to_engine[1]);
    engine_out_ = platform::PipeEnd(from_engine[0]);
    return true;
  }

  // Relays both ways until the real engine's output ends, then ends as the engine did. Each
  // relay is a link of the frame chain, as the engine that it stands for is: this thread has the
  // class that the host started the engine in, and the other one, which starts in the normal
  // class, asks for it. A relay left in the normal class would hold every command of the host
  // while the chain's threads take the cores, which the host never sees from a real engine.
  [[noreturn]] void run() {
    std::thread([this] {
      platform::join_frame_chain();
      relay(host_in_, engine_in_, Direction::ToEngine);
      engine_in_.close();  // the engine sees the end of its input
    }).detach();
    relay(engine_out_, host_out_, Direction::FromEngine);
    // The host's side is closed or the engine's output ended: a real engine would see its
    // writes fail from now on.
    host_out_.close();
    engine_out_.close();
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
  void relay(platform::PipeEnd& in, platform::PipeEnd& out, Direction direction) {
    RecordingReader reader(in);
    Bytes scratch;
    std::array<std::uint32_t, std::variant_size_v<Message> + 1> seen{};
    for (;;) {
      reader.clear();
      auto next = read_message(reader);
      if (!next || !*next) {
        // The stream ended or failed, perhaps inside a message: what came of it goes on.
        (void)write_all(out, reader.bytes());
        return;
      }
      const Message& message = **next;
      const std::size_t tag = message.index() + 1;  // the wire tag
      const bool trigger = !fired_ && plan_.fault != Fault::None && plan_.fault != Fault::Slow &&
                           plan_.direction == direction && tag == plan_.tag && ++seen[tag] == plan_.occurrence;
      if (!trigger) {
        if (!write_message(out, message, scratch)) return;
        continue;
      }
      fired();
      if (!apply_fault(out, direction, message)) return;
    }
  }

  // Applies the fault to the triggering message; false when the direction ends here.
  bool apply_fault(Writer& out, Direction direction, const Message& message) {
    switch (plan_.fault) {
      case Fault::Kill:
        ::kill(pid_, SIGKILL);
        // Whatever the engine wrote before it died still reaches the host.
        return direction == Direction::FromEngine;
      case Fault::Stall:
        sleep_ms(plan_.amount);
        return write_message(out, message).has_value();
      case Fault::Truncate: {
        const Bytes bytes = encode_message(message);
        const std::size_t keep = std::min<std::size_t>(plan_.amount, bytes.size() - 1);
        (void)write_all(out, std::span(bytes).first(keep));
        if (plan_.variant != 0) sleep_ms(kForeverMs);
        return false;
      }
      case Fault::Corrupt: {
        Bytes bytes = encode_message(message);
        bytes[plan_.amount % bytes.size()] ^= static_cast<std::uint8_t>(plan_.variant);
        return write_all(out, bytes).has_value();
      }
      case Fault::Duplicate: return write_message(out, message) && write_message(out, message);
      case Fault::Greet: return greet(out, message);
      default: return write_message(out, message).has_value();
    }
  }

  bool greet(Writer& out, const Message& message) {
    const auto* real = std::get_if<Hello>(&message);
    if (real == nullptr || real->build.empty()) return write_message(out, message).has_value();
    Hello hello = *real;
    switch (static_cast<GreetVariant>(plan_.variant)) {
      case GreetVariant::OtherLetter: hello.build[0] = hello.build[0] == 'A' ? 'B' : 'A'; break;
      case GreetVariant::Protocol: hello.protocol = 2; break;
      case GreetVariant::Schema: hello.schema = 2; break;
      case GreetVariant::Drop: return true;
      case GreetVariant::Twice:
        if (!write_message(out, hello)) return false;
        break;
      case GreetVariant::Late: sleep_ms(kLateGreetingMs); break;
      case GreetVariant::NotHello: return write_message(out, Ack{0}).has_value();
    }
    return write_message(out, hello).has_value();
  }

  void fired() {
    fired_ = true;
    append_marker(dir_ / "fired", "launch " + std::to_string(launch_) + ": " + describe(plan_));
  }

  fs::path dir_;
  std::uint32_t launch_;
  EnginePlan plan_;
  pid_t pid_ = -1;
  platform::PipeEnd host_in_ = platform::PipeEnd::standard_input();
  platform::PipeEnd host_out_ = platform::PipeEnd::standard_output();
  platform::PipeEnd engine_in_;
  platform::PipeEnd engine_out_;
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
  const std::uint32_t launch = claim_launch(dir / "launches");
  fs::path plan_file = dir / ("chaos.plan." + std::to_string(launch));
  if (launch == 0 || !fs::exists(plan_file)) plan_file = dir / "chaos.plan";
  auto plan = parse_plan(talo::platform::testing::read_text(plan_file));
  if (!plan) {
    std::fprintf(stderr, "chaos engine: no readable plan in %s\n", plan_file.c_str());
    return 2;
  }
  Wrapper wrapper(dir, launch, std::move(*plan));
  if (!wrapper.start(argv + 1)) {
    std::perror("chaos engine: starting the real engine");
    return 2;
  }
  wrapper.run();
}
