#pragma once
// Runs a command line (each argument quoted) through the shell and gives its standard output;
// and the check that a report's frame name is what addr2line names at the same offset.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline std::string CommandOutput(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& a : args) command += "'" + a + "' ";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// addr2line's function name at the program's offset (its first line, "__imp__" left off).
inline std::string Addr2lineName(const std::string& addr2line, const std::string& program, uint64_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
  std::string named = CommandOutput({addr2line, "-f", "-C", "-e", program, text});
  named = named.substr(0, named.find('\n'));
  if (named.starts_with("__imp__")) named = named.substr(7);
  return named;
}

// A report names a function without its parameters and ABI tags.
inline bool SameFunctionName(const std::string& named, const std::string& reported) {
  return named == reported || named.starts_with(reported + "(") || named.starts_with(reported + " [");
}

}  // namespace test_support
