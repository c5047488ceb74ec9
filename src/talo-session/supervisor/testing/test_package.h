// A sealed package for the session tests: the real engines or the fixture engine as A and B,
// each with an optional fixture mode, sealed in a scratch directory with a fresh key.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/testing/running_processes.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/seal_package.h"

namespace talo::test {

namespace fs = std::filesystem;

struct EngineChoice {
  std::string executable;  // TALO_ENGINE_A, TALO_ENGINE_B or TALO_FIXTURE_ENGINE
  std::string mode;        // fixture mode, empty for none
};

// How an engine that fails fast ends, as the host writes it.
#ifdef _WIN32
inline constexpr const char* kFaultExitText = "exit code: 0xc0000409";
#else
inline constexpr const char* kFaultExitText = "signal: 6 (SIGABRT)";
#endif

inline EngineChoice real_engine(const char* path) { return {path, ""}; }
inline EngineChoice fixture(const std::string& mode) { return {TALO_FIXTURE_ENGINE, mode}; }

class TestPackage {
 public:
  TestPackage(const EngineChoice& a, const EngineChoice& b) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(TALO_SCRATCH_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    place("A", a);
    place("B", b);
    auto key = seal_package(dir_.string());
    EXPECT_TRUE(key) << key.error().report();
    if (key) key_ = std::move(*key);
  }
  ~TestPackage() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TestPackage(const TestPackage&) = delete;
  TestPackage& operator=(const TestPackage&) = delete;

  std::string dir() const { return dir_.string(); }
  const Bytes& key() const { return key_; }

  // Processes still running one of this package's engines.
  std::set<long> running_engines() const { return platform::testing::processes_running_from(dir_.string()); }

  // For a session that ended while a launch of its own was under way, on a thread that nothing
  // waits for: whether within `limit` no engine of the package has run for a while and the
  // package could be removed (on Windows a launch holds its engine's file until it is done).
  bool released_within(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto quiet_since = Clock::now();
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!running_engines().empty()) {
        quiet_since = Clock::now();
        continue;
      }
      if (Clock::now() - quiet_since < std::chrono::milliseconds(300)) continue;
      std::error_code busy;
      fs::remove_all(dir_, busy);
      if (!busy) return true;
    }
    return false;
  }

 private:
  void place(const char* letter, const EngineChoice& engine) {
    fs::create_directories(dir_ / letter);
    fs::copy_file(engine.executable, dir_ / letter / kEngineFileName, fs::copy_options::overwrite_existing);
    if (!engine.mode.empty()) std::ofstream(dir_ / letter / "fixture.mode") << engine.mode;
  }

  fs::path dir_;
  Bytes key_;
};

}  // namespace talo::test
