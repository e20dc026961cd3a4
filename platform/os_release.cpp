/*
 * Turns os-release text into key and value pairs. ParseOsRelease splits each line at its first
 * equals sign, so a value may contain more of them, and sends the value through Trim, Unquote and
 * Trim again. OsReleaseValue parses the whole text on every call, then picks out one key.
 */
#include "platform/os_release.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string Unquote(std::string_view raw) {
  std::string value;
  if (!raw.empty() && raw.front() == '\'') {
    const std::size_t end = raw.find('\'', 1);
    // For 'a b' the closing quote is at index 4, so 3 characters are taken; without a closing
    // quote the rest of the value is.
    return std::string(raw.substr(1, end == std::string_view::npos ? raw.size() - 1 : end - 1));
  }
  const bool quoted = !raw.empty() && raw.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The escaped character is taken as it is, so \" doesn't end a quoted value. A backslash at
    // the very end has nothing to escape and is kept.
    if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (quoted && c == '"') {
      break;
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseOsRelease(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The outer Trim returns a view into Unquote's temporary string, which lives until this
    // statement ends; the copy into a std::string must be made within it.
    values.emplace_back(std::string(line.substr(0, equals)),
                        std::string(Trim(Unquote(Trim(line.substr(equals + 1))))));
  }
  return values;
}

std::string OsReleaseValue(std::string_view text, std::string_view key) {
  std::string found;
  for (auto& [name, value] : ParseOsRelease(text)) {
    if (name == key) found = std::move(value);
  }
  return found;
}

}  // namespace platform
