// Small readers shared by the script parsers: every script is a list of items separated by
// "," whose numbers read as atof reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace input {

// Every piece between commas, empty ones included ("a,,b" gives three; "" gives one).
std::vector<std::string_view> SplitItems(std::string_view text);

// The decimal number at the text's start as atof reads it (leading blanks skipped, the rest
// ignored); 0 when there is none. "inf" and "nan" read as themselves.
double ReadNumber(std::string_view text);

}  // namespace input
