// The text form of a string: between double quotes, with the escapes of the system's text form.
#pragma once

#include <string>
#include <string_view>

namespace talo {

// Appends `s` (UTF-8) quoted: \" \\ \t \r \n \0 by name, other unprintable characters as \u{hex}.
void append_quoted(std::string& out, std::string_view s);
std::string quote_text(std::string_view s);

}  // namespace talo
