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
      {"\xC2\x85\xC2\xA0", "\"\\u{85}\\u{a0}\""},  // NEL and no-break space escaped
      {"\xC2\xAD", "\"\\u{ad}\""},
      {"\xE2\x80\x8B\xE2\x80\xAE\xE2\x81\xA4\xEF\xBB\xBF", "\"\\u{200b}\\u{202e}\\u{2064}\\u{feff}\""},
      {"\xE2\x80\x90", "\"\xE2\x80\x90\""},  // U+2010 hyphen is printable
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << c.in;
}

// One character of each class, next to its neighbours where a range of the table starts or ends.
TEST(Quoted, EscapesWhatTheCharacterDatabaseCallsUnprintable) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;  // between the quotes
  };
  const Case cases[] = {
      // Format characters (Cf).
      {"left-to-right isolate U+2066", "\xE2\x81\xA6", "\\u{2066}"},
      {"pop directional isolate U+2069", "\xE2\x81\xA9", "\\u{2069}"},
      {"arabic number sign U+0600", "\xD8\x80", "\\u{600}"},
      {"arabic number mark above U+0605", "\xD8\x85", "\\u{605}"},
      {"arabic letter mark U+061C", "\xD8\x9C", "\\u{61c}"},
      {"arabic end of ayah U+06DD", "\xDB\x9D", "\\u{6dd}"},
      {"syriac abbreviation mark U+070F", "\xDC\x8F", "\\u{70f}"},
      {"mongolian vowel separator U+180E", "\xE1\xA0\x8E", "\\u{180e}"},
      {"interlinear annotation anchor U+FFF9", "\xEF\xBF\xB9", "\\u{fff9}"},
      {"interlinear annotation terminator U+FFFB", "\xEF\xBF\xBB", "\\u{fffb}"},
      {"language tag U+E0001", "\xF3\xA0\x80\x81", "\\u{e0001}"},
      {"tag space U+E0020", "\xF3\xA0\x80\xA0", "\\u{e0020}"},
      {"cancel tag U+E007F", "\xF3\xA0\x81\xBF", "\\u{e007f}"},
      // Unassigned (Cn), noncharacters included.
      {"unassigned U+0378", "\xCD\xB8", "\\u{378}"},
      {"unassigned U+0379", "\xCD\xB9", "\\u{379}"},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", "\\u{fffe}"},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", "\\u{ffff}"},
      {"noncharacter U+10FFFF", "\xF4\x8F\xBF\xBF", "\\u{10ffff}"},
      {"unassigned after the last ideograph range U+323B0", "\xF0\xB2\x8E\xB0", "\\u{323b0}"},
      // Spaces other than U+0020 (Zs), line and paragraph separators (Zl, Zp).
      {"no-break space U+00A0", "\xC2\xA0", "\\u{a0}"},
      {"en quad U+2000", "\xE2\x80\x80", "\\u{2000}"},
      {"hair space U+200A", "\xE2\x80\x8A", "\\u{200a}"},
      {"narrow no-break space U+202F", "\xE2\x80\xAF", "\\u{202f}"},
      {"ideographic space U+3000", "\xE3\x80\x80", "\\u{3000}"},
      {"line separator U+2028", "\xE2\x80\xA8", "\\u{2028}"},
      {"paragraph separator U+2029", "\xE2\x80\xA9", "\\u{2029}"},
      // Private use (Co).
      {"private use U+E000", "\xEE\x80\x80", "\\u{e000}"},
      {"private use U+F8FF", "\xEF\xA3\xBF", "\\u{f8ff}"},
      {"plane 15 private use U+F0000", "\xF3\xB0\x80\x80", "\\u{f0000}"},
      {"plane 16 private use U+10FFFD", "\xF4\x8F\xBF\xBD", "\\u{10fffd}"},
      // A surrogate cannot be in valid UTF-8; encoded anyway it is escaped too.
      {"encoded surrogate U+D800", "\xED\xA0\x80", "\\u{d800}"},
      // Printable, written as they are.
      {"space U+0020", " ", " "},
      {"tilde U+007E", "~", "~"},
      {"e acute U+00E9", "\xC3\xA9", "\xC3\xA9"},
      {"combining acute accent U+0301", "e\xCC\x81", "e\xCC\x81"},
      {"greek small letter pamphylian digamma U+0377", "\xCD\xB7", "\xCD\xB7"},
      {"greek ypogegrammeni U+037A", "\xCD\xBA", "\xCD\xBA"},
      {"cjk ideograph U+4E00", "\xE4\xB8\x80", "\xE4\xB8\x80"},
      {"object replacement character U+FFFC", "\xEF\xBF\xBC", "\xEF\xBF\xBC"},
      {"replacement character U+FFFD as such", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"emoji U+1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"emoji of the table's version U+1F6DC", "\xF0\x9F\x9B\x9C", "\xF0\x9F\x9B\x9C"},
      {"first ideograph of a range new in the table's version U+31350", "\xF0\xB1\x8D\x90", "\xF0\xB1\x8D\x90"},
      {"last ideograph of that range U+323AF", "\xF0\xB2\x8E\xAF", "\xF0\xB2\x8E\xAF"},
      {"variation selector U+E0100", "\xF3\xA0\x84\x80", "\xF3\xA0\x84\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_text(c.in), std::string("\"") + c.out + "\"") << c.what;
    // Inside other text the escape takes exactly the character's bytes.
    EXPECT_EQ(quote_text(std::string("a") + c.in + "b"), std::string("\"a") + c.out + "b\"") << c.what;
  }
}

// Bytes that do not start a well-formed sequence stay one U+FFFD each.
TEST(Quoted, WritesEachBadByteAsAReplacementCharacter) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"\xFF", "\"\\u{fffd}\""},
      {"a\x80z", "\"a\\u{fffd}z\""},
      {"\xE2\x81", "\"\\u{fffd}\\u{fffd}\""},     // cut short at the end
      {"\xE2\x41\xA6", "\"\\u{fffd}A\\u{fffd}\""},  // second byte not a continuation
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace talo
