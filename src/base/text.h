// The text form of a string: between double quotes, with the escapes of the system's text form.
#pragma once

#include <string>
#include <string_view>

namespace talo {

// Appends `s` (UTF-8) quoted: \" \\ \t \r \n \0 by name, other unprintable characters as \u{hex}
// (lowercase). Unprintable are controls, format characters, line and paragraph separators, spaces
// other than U+0020, private-use characters and unassigned code points, after the Unicode character
// database of the version kUnicodeVersion in base/unprintable_ranges.inc. A byte that does not start
// a well-formed sequence is written as \u{fffd}.
void append_quoted(std::string& out, std::string_view s);
std::string quote_text(std::string_view s);

}  // namespace talo
