/*
 * Pins the summary's text by filling in reports by hand, without running a session. Whole texts
 * are compared where the layout matters, and single lines where one rule is at stake: escaping,
 * rounding, or the choice of the worst handover. Fields a test leaves alone keep their defaults,
 * which the expected texts therefore pin too. The last test replaces the output with a writer that
 * fails, to check the error a caller gets.
 */
#include "talo-host/report.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talo {
namespace {

using namespace std::chrono_literals;

// Every field that has a line is filled except the connection count, which prints its default of
// 1. The handover count is not asked for, so the text ends at the exits although there is a
// handover record.
TEST(Report, NormalRunInFull) {
  SessionReport r;
  // The three times cover both sides of the six-character column: 0 and 123 are padded, while the
  // seven digits of 1234567 are kept in full.
  r.log = {{0, "ACTIVE_A"}, {123, "PREPARING_B"}, {1234567, "RETIRING_A"}};
  r.shown_state.results = 3;
  r.shown_state.target_hp = 80;
  r.moteur_actif = "B";
  r.actions = {{"A", 1}, {"B", 2}};
  // The repeated pair must appear twice, since the list is printed as it stands, without merging
  // duplicates. The negative value checks that the sign survives.
  r.acquittements = {{1, 90}, {1, 90}, {2, -80}};
  r.images_A = 41;
  r.images_B = 17;
  HandoverRecord handover;
  // One duration goes into all three figures to show their different precision: 1.23456 ms prints
  // as 1.2 with one decimal, as 1234 in whole microseconds, and as 1.23 with two decimals.
  handover.preparation_ms = std::chrono::nanoseconds(1'234'560);
  handover.bascule_us = std::chrono::nanoseconds(1'234'560);
  handover.ecart_images_releve_ms = std::chrono::nanoseconds(1'234'560);
  r.releves = {handover};
  r.ecart_images_max_ms = 16'006'000ns;
  r.panne = "le moteur s'est arrêté";
  r.sorties = {{"A", "exit code: 0"}, {"B", "arrêt forcé"}};
  EXPECT_EQ(report_text(r),
            "     0 ms  ACTIVE_A\n"
            "   123 ms  PREPARING_B\n"
            "1234567 ms  RETIRING_A\n"
            "moteur_actif=B\n"
            "actions=1:A,2:B\n"
            "acquittements=[(1, 90), (1, 90), (2, -80)]\n"
            "connexions=1\n"
            "resultats_affiches=3 pv_cible=Some(80)\n"
            "images_A=41 images_B=17\n"
            "pixels_differents_a_K=0\n"
            "preparation_ms=1.2\n"
            "bascule_us=1234\n"
            "ecart_images_releve_ms=1.23\n"
            "ecart_images_max_ms=16.01\n"
            "panne=le moteur s'est arrêté\n"
            "sorties=[(\"A\", \"exit code: 0\"), (\"B\", \"arrêt forcé\")]\n");
}

// With an empty log the text starts directly at the active engine. The defaults are not all zero:
// the engine is A and there is one connection.
TEST(Report, EmptySessionPrintsZerosAndEmptyLists) {
  SessionReport r;
  EXPECT_EQ(report_text(r),
            "moteur_actif=A\n"
            "actions=\n"
            "acquittements=[]\n"
            "connexions=1\n"
            "resultats_affiches=0 pv_cible=None\n"
            "images_A=0 images_B=0\n"
            "pixels_differents_a_K=0\n"
            "preparation_ms=0.0\n"
            "bascule_us=0\n"
            "ecart_images_releve_ms=0.00\n"
            "ecart_images_max_ms=0.00\n"
            "panne=aucune\n"
            "sorties=[]\n");
}

TEST(Report, SortiesUseTheTextFormEscaping) {
  SessionReport r;
  r.sorties = {{"A", "a\"b\\c\n\x01"}};
  const std::string text = report_text(r);
  EXPECT_NE(text.find("sorties=[(\"A\", \"a\\\"b\\\\c\\n\\u{1}\")]\n"), std::string::npos) << text;
}

TEST(Report, RoundsToTheNearestDecimal) {
  SessionReport r;
  r.releves.resize(1);
  // One nanosecond above the halfway point 1.25, so the expected 1.3 does not depend on how an
  // exact tie is rounded.
  r.releves[0].preparation_ms = 1'250'001ns;  // 1.250001 → 1.3
  r.ecart_images_max_ms = 999'999ns;          // 0.999999 → 1.00
  r.releves[0].bascule_us = 999ns;            // truncated to 0
  const std::string text = report_text(r);
  EXPECT_NE(text.find("preparation_ms=1.3\n"), std::string::npos);
  EXPECT_NE(text.find("ecart_images_max_ms=1.00\n"), std::string::npos);
  EXPECT_NE(text.find("bascule_us=0\n"), std::string::npos);
}

// With repeated handovers: each figure is the worst handover's, whichever it is, and one more
// line counts the handovers.
TEST(Report, RepeatedHandoversGiveTheWorstFiguresAndTheirCount) {
  const auto record = [](std::uint32_t number, HandoverOutcome outcome, std::uint64_t pixels, Clock::duration preparation,
                         Clock::duration bascule, Clock::duration gap) {
    HandoverRecord h;
    h.number = number;
    h.outcome = outcome;
    h.pixels_differents_a_K = pixels;
    h.preparation_ms = preparation;
    h.bascule_us = bascule;
    h.ecart_images_releve_ms = gap;
    return h;
  };
  struct Case {
    std::vector<HandoverRecord> records;
    const char* figures;
    const char* count;
  };
  // In the first case no single handover is worst at everything: the pixels come from 3, the
  // preparation and the gap from 2, the switch time from 4. The abandoned and rolled back ones
  // supply figures and are listed as failed. The second case has a handover still under way, in
  // the total but neither completed nor failed. The third has no records at all.
  const Case cases[] = {
      {{record(1, HandoverOutcome::Completed, 5, 3ms, 200us, 16ms),
        record(2, HandoverOutcome::Completed, 0, 7ms, 100us, 17ms),
        record(3, HandoverOutcome::Abandoned, 9, 0ms, 0us, 0ms),
        record(4, HandoverOutcome::RolledBack, 0, 2ms, 900us, 15ms),
        record(5, HandoverOutcome::Completed, 1, 1ms, 50us, 16ms)},
       "pixels_differents_a_K=9\npreparation_ms=7.0\nbascule_us=900\necart_images_releve_ms=17.00\n",
       "releves=3/5 echouees=3,4\n"},
      {{record(1, HandoverOutcome::Completed, 0, 2ms, 100us, 16ms),
        record(2, HandoverOutcome::UnderWay, 0, 0ms, 0us, 0ms)},
       "pixels_differents_a_K=0\npreparation_ms=2.0\nbascule_us=100\necart_images_releve_ms=16.00\n",
       "releves=1/2 echouees=aucune\n"},
      {{}, "pixels_differents_a_K=0\npreparation_ms=0.0\nbascule_us=0\necart_images_releve_ms=0.00\n",
       "releves=0/0 echouees=aucune\n"},
  };
  for (const auto& c : cases) {
    SessionReport r;
    r.releves = c.records;
    const std::string one_handover = report_text(r);
    EXPECT_NE(one_handover.find(c.figures), std::string::npos) << one_handover;
    // The gap's key contains "releve_ms=", not "releves=", so this search can match nothing but
    // the count line.
    EXPECT_EQ(one_handover.find("releves="), std::string::npos) << one_handover;
    // The same report is printed again with just this flag changed, so any difference between the
    // two texts comes from it.
    r.counts_handovers = true;
    const std::string text = report_text(r);
    // The same thirteen lines, then the count.
    EXPECT_EQ(text, one_handover + c.count);
  }
}

// Refuses every write with a message in the form of a system error, so that the test needs no real
// closed pipe.
class FailingWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t>) override {
    return Error("Broken pipe (os error 32)");
  }
};

TEST(Report, UnwritableOutputIsAnError) {
  FailingWriter out;
  // Even a default report has text to write, so the writer is reached and its failure must come
  // back, with the summary's own message first and the writer's as its cause.
  auto printed = print_report(SessionReport{}, out);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().report(),
            "Error: impossible d'écrire le rapport\n\nCaused by:\n    Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace talo
