#include "talo-host/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo {
namespace {

struct Parsed {
  std::vector<std::string> args;
  HostSettings expected;
};

TEST(CommandLine, OptionsInAnyOrderLaterValuesWin) {
  const std::vector<Parsed> cases = {
      {{"--paquet", "P", "--cle", "K"}, {"P", "K", false, false, Fault::None}},
      {{"--cle", "K", "--window", "--paquet", "P", "--panne", "preparation"}, {"P", "K", false, true, Fault::Preparation}},
      {{"--cle", "K1", "--paquet", "P", "--cle", "K2"}, {"P", "K2", false, false, Fault::None}},
      {{"--sceller", "P", "--paquet", "Q", "--cle", "K"}, {"Q", "K", true, false, Fault::None}},
      {{"--paquet", "P", "--sceller", "Q", "--cle", "K"}, {"Q", "K", true, false, Fault::None}},
      {{"--panne", "activation", "--paquet", "P", "--panne", "preparation", "--cle", "K"},
       {"P", "K", false, false, Fault::Preparation}},
      {{"--paquet", "--cle", "--cle", "--window"}, {"--cle", "--window", false, false, Fault::None}},
      {{"--paquet", "", "--cle", ""}, {"", "", false, false, Fault::None}},
  };
  for (const auto& c : cases) {
    auto settings = parse_command_line(c.args);
    ASSERT_TRUE(settings.has_value()) << settings.error().one_line();
    EXPECT_EQ(settings->package_dir, c.expected.package_dir);
    EXPECT_EQ(settings->key_file, c.expected.key_file);
    EXPECT_EQ(settings->sealing, c.expected.sealing);
    EXPECT_EQ(settings->window, c.expected.window);
    EXPECT_EQ(settings->fault, c.expected.fault);
  }
}

TEST(CommandLine, TheFirstErrorEndsParsing) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--panne", "Activation", "--bogus"}, "panne inconnue : Activation (preparation ou activation)"},
      {{"--bogus", "--panne", "x"}, std::string(kUsage)},
      {{"--panne", "", "--paquet", "P", "--cle", "K"}, "panne inconnue :  (preparation ou activation)"},
  };
  for (const auto& [args, message] : cases) {
    auto settings = parse_command_line(args);
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().message(), message);
  }
  EXPECT_EQ(kUsage.size(), 124u);
}

}  // namespace
}  // namespace talo
