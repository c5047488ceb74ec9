#include "base/text.h"

#include <gtest/gtest.h>

namespace talo {
namespace {

TEST(Quoted, EscapesOnlyWhatIsNotPrintable) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"exit code: 0", "\"exit code: 0\""},
      {"arrêt forcé", "\"arrêt forcé\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85\xC2\xA0", "\"\\u{85}\xC2\xA0\""},  // NEL escaped, no-break space kept
      {"\xC2\xAD", "\"\\u{ad}\""},
      {"\xE2\x80\x8B\xE2\x80\xAE\xE2\x81\xA4\xEF\xBB\xBF", "\"\\u{200b}\\u{202e}\\u{2064}\\u{feff}\""},
      {"\xE2\x80\x90", "\"\xE2\x80\x90\""},  // U+2010 hyphen is printable
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace talo
