/*
 * Checks the exact text of both renderings of an error and the order of its chain after wrapping.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace talo {
namespace {

TEST(Error, ReportAndOneLineForZeroOneAndTwoCauses) {
  struct Case {
    Error error;
    const char* report;
    const char* one_line;
  };
  // One cause is indented by four spaces without an index; from two on, each is numbered from 0.
  const Case cases[] = {
      {Error("build inconnu"), "Error: build inconnu\n", "build inconnu"},
      {Error("message interrompu", Error("failed to fill whole buffer")),
       "Error: message interrompu\n\nCaused by:\n    failed to fill whole buffer\n",
       "message interrompu: failed to fill whole buffer"},
      {Error("moteur actif A perdu", Error("message interrompu", Error("failed to fill whole buffer"))),
       "Error: moteur actif A perdu\n\nCaused by:\n    0: message interrompu\n    1: failed to fill whole buffer\n",
       "moteur actif A perdu: message interrompu: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.report(), c.report);
    EXPECT_EQ(c.error.one_line(), c.one_line);
  }
}

TEST(Error, MultiLineTextsAreIndented) {
  // The usage text has two lines: its second line is not indented in the message itself.
  EXPECT_EQ(Error("a\nb").report(), "Error: a\nb\n");
  EXPECT_EQ(Error("x", Error("c1\nc2")).report(), "Error: x\n\nCaused by:\n    c1\n    c2\n");
  // Here c2 gets seven spaces, the width of the index before c1, while the lone cause above gets
  // four.
  EXPECT_EQ(Error("x", Error("c1\nc2", Error("d"))).report(),
            "Error: x\n\nCaused by:\n    0: c1\n       c2\n    1: d\n");
}

TEST(Error, WrappingKeepsTheWholeChain) {
  Error inner("c", Error("d"));
  // Passing inner by value copies it, so the wrapping constructor moves strings out of the copy
  // and inner stays whole.
  Error outer("b", inner);
  ASSERT_EQ(outer.causes().size(), 2u);
  EXPECT_EQ(outer.message(), "b");
  EXPECT_EQ(outer.causes()[0], "c");
  EXPECT_EQ(outer.causes()[1], "d");
}

}  // namespace
}  // namespace talo
