#include "talo-host/report.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talo {
namespace {

using namespace std::chrono_literals;

TEST(Report, NormalRunInFull) {
  SessionReport r;
  r.log = {{0, "ACTIVE_A"}, {123, "PREPARING_B"}, {1234567, "RETIRING_A"}};
  r.shown_state.results = 3;
  r.shown_state.target_hp = 80;
  r.moteur_actif = "B";
  r.actions = {{"A", 1}, {"B", 2}};
  r.acquittements = {{1, 90}, {1, 90}, {2, -80}};
  r.images_A = 41;
  r.images_B = 17;
  r.preparation_ms = std::chrono::nanoseconds(1'234'560);
  r.bascule_us = std::chrono::nanoseconds(1'234'560);
  r.ecart_images_releve_ms = std::chrono::nanoseconds(1'234'560);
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
  r.preparation_ms = 1'250'001ns;    // 1.250001 → 1.3
  r.ecart_images_max_ms = 999'999ns;  // 0.999999 → 1.00
  r.bascule_us = 999ns;               // truncated to 0
  const std::string text = report_text(r);
  EXPECT_NE(text.find("preparation_ms=1.3\n"), std::string::npos);
  EXPECT_NE(text.find("ecart_images_max_ms=1.00\n"), std::string::npos);
  EXPECT_NE(text.find("bascule_us=0\n"), std::string::npos);
}

class FailingWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t>) override {
    return Error("Broken pipe (os error 32)");
  }
};

TEST(Report, UnwritableOutputIsAnError) {
  FailingWriter out;
  auto printed = print_report(SessionReport{}, out);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().report(),
            "Error: impossible d'écrire le rapport\n\nCaused by:\n    Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace talo
