/*
 * Cuts script text at commas into views of the caller's text and reads numbers through atof.
 */
#include "user/script_text.h"

#include <cstdlib>

namespace input {

std::vector<std::string_view> SplitItems(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    // The last piece has no comma after it, so "a," ends with an empty item.
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

double ReadNumber(std::string_view text) {
  const std::string copy(text);  // atof needs the terminating zero
  return std::atof(copy.c_str());
}

}  // namespace input
