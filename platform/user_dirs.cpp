/*
 * Looks up one folder in shell-style KEY="value" text. UserDirFromText reads line by line and
 * skips a line that doesn't fit the form, so a malformed later entry leaves an earlier good one in
 * force.
 */
#include "platform/user_dirs.h"

#include <string>

namespace platform {
namespace {

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::filesystem::path UserDirFromText(std::string_view text, std::string_view key,
                                      const std::filesystem::path& home) {
  std::filesystem::path found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    line = SkipBlanks(line);
    if (line.substr(0, key.size()) != key) continue;
    line = SkipBlanks(line.substr(key.size()));
    // Demanding '=' after the key keeps a longer name with the same beginning from matching.
    if (line.empty() || line.front() != '=') continue;
    line = SkipBlanks(line.substr(1));
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    bool under_home = false;
    if (line.substr(0, 5) == "$HOME") {
      line.remove_prefix(5);
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;  // $HOMEX
      under_home = true;
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so \" adds a quote to the value instead of
      // closing it.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (!closed) continue;
    if (under_home) {
      if (home.empty()) continue;
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      // The leading slashes had to go: home / "/Music" would give "/Music", because an absolute
      // right-hand path replaces the left one.
      found = value.empty() ? home : home / value;
    } else {
      found = value;
    }
  }
  return found;
}

}  // namespace platform
