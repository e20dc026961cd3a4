#pragma once
// Reading a program's log in tests: how often a text occurs, and the lines that begin with a tag
// or hold a text.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> LinesContaining(const std::string& log, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}

}  // namespace test_support
