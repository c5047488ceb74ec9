/*
 * Runs parse_command_line on tables of argument lists and compares what comes back. Accepted lines
 * are checked field by field, then through the questions SessionSettings answers about the live
 * upgrade; refused ones are checked by their exact message. The parser is called directly with no
 * program started, and the paths are mere words that need not exist.
 */
#include "talo-host/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo {
namespace {

using namespace std::chrono_literals;

// The defaults are what a session has when the option is absent, so a row names fields just as far
// as the last one it changes. Rows are filled by position: a new field belongs at the end, or the
// rows must follow.
struct Expected {
  std::string package_dir;
  std::string key_file;
  bool sealing = false;
  bool window = false;
  Fault fault = Fault::None;
  std::uint32_t handovers = 1;
  std::optional<std::chrono::milliseconds> period = std::nullopt;
  bool reread_key = false;
  std::uint32_t fault_handover = 1;
};

// Besides order and repetition, the rows cover values that look like options ("--paquet --cle"
// names the package "--cle", and "--window" as the key's value opens no window), empty paths,
// which count as given, and the upper bounds 100 and 3600000, which are accepted.
TEST(CommandLine, OptionsInAnyOrderLaterValuesWin) {
  const std::vector<std::pair<std::vector<std::string>, Expected>> cases = {
      {{"--paquet", "P", "--cle", "K"}, {"P", "K"}},
      {{"--cle", "K", "--window", "--paquet", "P", "--panne", "preparation"},
       {"P", "K", false, true, Fault::Preparation}},
      {{"--cle", "K1", "--paquet", "P", "--cle", "K2"}, {"P", "K2"}},
      {{"--sceller", "P", "--paquet", "Q", "--cle", "K"}, {"Q", "K", true}},
      {{"--paquet", "P", "--sceller", "Q", "--cle", "K"}, {"Q", "K", true}},
      {{"--panne", "activation", "--paquet", "P", "--panne", "preparation", "--cle", "K"},
       {"P", "K", false, false, Fault::Preparation}},
      {{"--paquet", "--cle", "--cle", "--window"}, {"--cle", "--window"}},
      {{"--paquet", "", "--cle", ""}, {"", ""}},
      {{"--paquet", "P", "--cle", "K", "--releves", "5", "--releve-toutes", "2000", "--relire-cle", "--panne",
        "activation", "--panne-releve", "3"},
       {"P", "K", false, false, Fault::Activation, 5, 2000ms, true, 3}},
      {{"--releves", "100", "--releves", "1", "--paquet", "P", "--cle", "K", "--releve-toutes", "3600000"},
       {"P", "K", false, false, Fault::None, 1, 3600000ms}},
      {{"--releves", "007", "--panne-releve", "7", "--paquet", "P", "--cle", "K"},
       {"P", "K", false, false, Fault::None, 7, std::nullopt, false, 7}},
  };
  // The watch: two seconds unless given.
  for (const auto& [args, watch] : std::vector<std::pair<std::vector<std::string>, std::chrono::milliseconds>>{
           {{"--paquet", "P", "--cle", "K", "--releves", "2"}, 2000ms},
           {{"--veille", "60000", "--paquet", "P", "--cle", "K", "--releve-toutes", "30"}, 60000ms},
           {{"--paquet", "P", "--cle", "K", "--releves", "3", "--veille", "1"}, 1ms}}) {
    // The rows take both ends of the range, 1 and 60000, and put "--veille" ahead of the option
    // that makes it valid, which holds because that rule is applied after the pass.
    auto settings = parse_command_line(args);
    // Stops the test here on an error, since the lines below read through `settings`.
    ASSERT_TRUE(settings.has_value()) << settings.error().one_line();
    EXPECT_EQ(settings->session.watch_period, watch);
  }
  for (const auto& [args, expected] : cases) {
    auto settings = parse_command_line(args);
    ASSERT_TRUE(settings.has_value()) << settings.error().one_line();
    const SessionSettings& s = settings->session;
    // All nine fields are compared in each row, so a row also shows that its options left the
    // other settings alone.
    EXPECT_EQ(s.package_dir, expected.package_dir);
    EXPECT_EQ(s.key_file, expected.key_file);
    EXPECT_EQ(settings->sealing, expected.sealing);
    EXPECT_EQ(s.window, expected.window);
    EXPECT_EQ(s.fault, expected.fault);
    EXPECT_EQ(s.handovers, expected.handovers);
    EXPECT_EQ(s.handover_period, expected.period);
    EXPECT_EQ(s.reread_key, expected.reread_key);
    EXPECT_EQ(s.fault_handover, expected.fault_handover);
  }
}

// Each behaviour of the live-upgrade options is turned on by the options that ask for it: the
// handover key and the fallback's comparison where the session may hand over more than once,
// the summary's count of handovers by any option that changes a one-handover session.
TEST(CommandLine, EachLiveUpgradeBehaviourIsOnlyWhereAnOptionAsksForIt) {
  struct Case {
    std::vector<std::string> extra;
    bool repeated;  // the handover key, the fallback compared
    bool counted;   // the summary's count of handovers
  };
  // The rows without effect matter as much as the others: "--releves 1" spells out the default and
  // must change nothing. "--relire-cle" is the row that separates the two columns, being counted
  // without allowing a second handover.
  const Case cases[] = {
      {{}, false, false},
      {{"--releves", "1"}, false, false},
      {{"--panne-releve", "1", "--window", "--panne", "activation"}, false, false},
      {{"--releves", "2"}, true, true},
      {{"--releve-toutes", "500"}, true, true},
      {{"--relire-cle"}, false, true},
      {{"--releves", "3", "--panne-releve", "2"}, true, true},
  };
  for (const Case& c : cases) {
    // A complete line by itself, so any difference between rows comes from the extra options.
    std::vector<std::string> args = {"--paquet", "P", "--cle", "K"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto settings = parse_command_line(args);
    ASSERT_TRUE(settings.has_value()) << settings.error().one_line();
    const SessionSettings& s = settings->session;
    // One column serves this question and the next: the handover key and the check of the new
    // build must be turned on by the same options.
    EXPECT_EQ(s.takes_handover_key(), c.repeated) << testing::PrintToString(c.extra);
    EXPECT_EQ(s.checks_new_build(), c.repeated) << testing::PrintToString(c.extra);
    EXPECT_EQ(s.counts_handovers(), c.counted) << testing::PrintToString(c.extra);
  }
}

// Pairs of rows fix which error wins: "--panne Activation --bogus" names the fault, while "--bogus
// --panne x" gives the usage text. Twenty digits are refused for their length, before any
// conversion. "oui" after "--relire-cle" is read as an unknown option, that flag taking no value.
// In the last row the two numbers agree, yet the package and key are missing, so the usage text
// comes back.
TEST(CommandLine, TheFirstErrorEndsParsing) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--panne", "Activation", "--bogus"}, "panne inconnue : Activation (preparation ou activation)"},
      {{"--bogus", "--panne", "x"}, std::string(kUsage)},
      {{"--panne", "", "--paquet", "P", "--cle", "K"}, "panne inconnue :  (preparation ou activation)"},
      {{"--releves", "0", "--bogus"}, "nombre de relèves invalide : 0 (de 1 à 100)"},
      {{"--releves", "101"}, "nombre de relèves invalide : 101 (de 1 à 100)"},
      {{"--releves", "-3"}, "nombre de relèves invalide : -3 (de 1 à 100)"},
      {{"--releves", " 3"}, "nombre de relèves invalide :  3 (de 1 à 100)"},
      {{"--releves", "3x"}, "nombre de relèves invalide : 3x (de 1 à 100)"},
      {{"--releves", "99999999999999999999"}, "nombre de relèves invalide : 99999999999999999999 (de 1 à 100)"},
      {{"--releve-toutes", "0"}, "période de relève invalide : 0 (de 1 à 3600000 ms)"},
      {{"--releve-toutes", "1.5"}, "période de relève invalide : 1.5 (de 1 à 3600000 ms)"},
      {{"--releve-toutes", "3600001"}, "période de relève invalide : 3600001 (de 1 à 3600000 ms)"},
      {{"--panne-releve", ""}, "relève de la panne invalide :  (de 1 à 100)"},
      {{"--veille", "0"}, "durée de veille invalide : 0 (de 1 à 60000 ms)"},
      {{"--veille", "60001"}, "durée de veille invalide : 60001 (de 1 à 60000 ms)"},
      {{"--veille", "500", "--releves", "1", "--paquet", "P", "--cle", "K"},
       "--veille ne sert qu'avec plusieurs relèves (--releves N, N > 1, ou --releve-toutes MS)"},
      {{"--suivre", "--paquet", "P", "--cle", "K"},
       "--suivre ne sert qu'avec plusieurs relèves (--releves N, N > 1, ou --releve-toutes MS)"},
      {{"--releves"}, std::string(kUsage)},
      {{"--relire-cle", "oui", "--paquet", "P", "--cle", "K"}, std::string(kUsage)},
      {{"--panne-releve", "3", "--releves", "2", "--paquet", "P", "--cle", "K"},
       "relève de la panne au-delà des relèves : 3 (au plus 2)"},
      {{"--panne-releve", "2", "--releves", "2"}, std::string(kUsage)},
  };
  for (const auto& [args, message] : cases) {
    auto settings = parse_command_line(args);
    ASSERT_FALSE(settings.has_value()) << testing::PrintToString(args);
    // The whole text is compared, so the bounds quoted in it are fixed too: changing a limit such
    // as kMaxHandovers means changing these rows.
    EXPECT_EQ(settings.error().message(), message);
  }
  // The two lines have 40 and 83 characters, with one line feed between them. The test of the real
  // program counts on the same 124 when it checks its error output.
  EXPECT_EQ(kUsage.size(), 124u);
}

}  // namespace
}  // namespace talo
