// Every fuzz target over its seed corpus and over the inputs saved in regressions/<target>/
// (inputs that once made a target fail), so that the sanitizer builds keep them passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace talo::fuzz {
namespace {

namespace fs = std::filesystem;

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_failure(const std::string& what) { throw CheckFailed(what); }

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the target over every seed input and saved input; seed inputs must be there, or nothing is tested.
void run_target(std::string_view name) {
  const auto targets = registered_targets();
  const auto target = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.name == name; });
  ASSERT_NE(target, targets.end()) << "no fuzz target " << name;
  set_failure_handler(throw_failure);
  const auto seeds = inputs_in(fs::path(TALO_FUZZ_SEEDS_DIR) / name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << name;
  auto inputs = inputs_in(fs::path(TALO_FUZZ_REGRESSIONS_DIR) / name);
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const auto& file : inputs) {
    const auto bytes = contents(file);
    try {
      target->run(bytes);
    } catch (const CheckFailed& e) {
      ADD_FAILURE() << file.string() << ": " << e.what();
    }
  }
}

TEST(FuzzRegressions, DecodeMessage) { run_target("decode_message"); }
TEST(FuzzRegressions, ReadMessage) { run_target("read_message"); }
TEST(FuzzRegressions, ValidateUtf8) { run_target("validate_utf8"); }
TEST(FuzzRegressions, Authority) { run_target("authority"); }
TEST(FuzzRegressions, RsaPublicKey) { run_target("rsa_public_key"); }
TEST(FuzzRegressions, VerifyPackage) { run_target("verify_package"); }

}  // namespace
}  // namespace talo::fuzz
