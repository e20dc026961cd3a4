#pragma once
// A binary PPM as video output saves its shots and present checks (P6, 8 bits a channel).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

struct PpmPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Empty (0 × 0) when the file isn't one.
inline PpmPicture ReadPpm(const std::filesystem::path& path) {
  PpmPicture ppm;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> ppm.width >> ppm.height >> max;
  in.get();
  if (!in || magic != "P6" || max != 255 || ppm.width <= 0 || ppm.height <= 0) return PpmPicture{};
  ppm.rgb.resize(static_cast<size_t>(ppm.width) * ppm.height * 3);
  in.read(reinterpret_cast<char*>(ppm.rgb.data()), static_cast<std::streamsize>(ppm.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(ppm.rgb.size())) return PpmPicture{};
  return ppm;
}

}  // namespace test_support
