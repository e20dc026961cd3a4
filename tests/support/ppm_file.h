#pragma once
// A binary PPM ("P6", maxval 255) as the renderer's check pictures write it: its size and its
// red, green and blue bytes in row order. False for anything else.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

struct Ppm {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

inline bool ReadPpm(const std::filesystem::path& path, Ppm& out) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  uint32_t max = 0;
  file >> magic >> out.width >> out.height >> max;
  file.get();
  if (!file || magic != "P6" || max != 255) return false;
  out.rgb.resize(size_t{out.width} * out.height * 3);
  file.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  return file.gcount() == static_cast<std::streamsize>(out.rgb.size()) && file.peek() == EOF;
}

}  // namespace test_support
