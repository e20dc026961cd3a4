#pragma once

// The lines the many-writer scenarios write, shared by the helper that writes them and the
// test that checks them: each line names its thread and number and has a length of its own,
// up to 4,096 bytes with the line end, so a torn or mixed line is recognisable.

#include <cstdio>
#include <string>

namespace testlines {

inline constexpr int kThreads = 16;
inline constexpr int kLinesPerThread = 1500;

inline std::size_t LineLength(int thread, int index) {
  return 20 + (static_cast<std::size_t>(thread) * 7919 + static_cast<std::size_t>(index) * 104729) % 4077;
}

inline char Filler(int thread, int index) { return static_cast<char>('a' + (thread + index) % 26); }

// "[t07] 000123 " then filler up to the length, then '\n'.
inline std::string Line(int thread, int index) {
  char head[32];
  int n = std::snprintf(head, sizeof head, "[t%02d] %06d ", thread, index);
  std::string line(head, static_cast<std::size_t>(n));
  line.append(LineLength(thread, index) - line.size() - 1, Filler(thread, index));
  line.push_back('\n');
  return line;
}

}  // namespace testlines
