#pragma once

// Deterministic inputs shared by the writer tests; deflate_reference.py makes the same ones.

#include <cstdint>
#include <string>
#include <vector>

namespace writers_test {

inline uint64_t NextLcg(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

inline std::vector<uint8_t> LcgBytes(uint64_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(NextLcg(x) >> 56);
  return out;
}

// Log-like text: words from a small list, numbered lines.
inline std::vector<uint8_t> LogText(uint64_t seed, size_t n) {
  static const char* const kWords[] = {"[gpu]",    "frame", "draw",     "texture",  "0x82000000", "resolve", "vblank",
                                       "the",      "of",    "pipeline", "compiled", "in",         "ms",      "[audio]",
                                       "xma",      "context", "42",     "1280x720", "shader",     "cache"};
  std::string out;
  uint64_t x = seed;
  int line = 0;
  while (out.size() < n) {
    out += kWords[(NextLcg(x) >> 33) % 20];
    if ((NextLcg(x) >> 60) == 0) {
      ++line;
      char buf[32];
      snprintf(buf, sizeof buf, "\n%d.%03d ", line / 7, line % 1000);
      out += buf;
    } else {
      out += ' ';
    }
  }
  out.resize(n);
  return {out.begin(), out.end()};
}

// Screenshot-like bytes: long runs of a few values with noise.
inline std::vector<uint8_t> Stripes(size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = 7;
  for (size_t i = 0; i < n; ++i) {
    uint64_t r = NextLcg(x);
    out[i] = (r >> 58) ? static_cast<uint8_t>((i / 3000) * 37 & 255) : static_cast<uint8_t>((r >> 50) & 255);
  }
  return out;
}

}  // namespace writers_test
