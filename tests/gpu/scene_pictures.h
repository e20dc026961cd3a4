#pragma once
// What the scene tests check of a run: how often a log line appears, a check picture against
// its reference byte for byte, and references made of filled boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/rgb_picture.h"

namespace scene_pictures {

inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `expected` is RGB rows.
inline void ExpectPicture(const std::filesystem::path& path, uint32_t width, uint32_t height,
                          const std::vector<uint8_t>& expected) {
  const test_support::RgbPicture ppm = test_support::ReadPpm(path);
  ASSERT_FALSE(ppm.empty()) << path;
  EXPECT_EQ(ppm.width, static_cast<int>(width));
  EXPECT_EQ(ppm.height, static_cast<int>(height));
  size_t wrong = 0;
  for (size_t i = 0; i < expected.size() && i < ppm.rgb.size(); ++i) wrong += ppm.rgb[i] != expected[i] ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << path << ": bytes that differ";
}

// A box of one colour in guest pixels, right and bottom exclusive.
struct Fill {
  uint32_t x0, y0, x1, y1;
  uint8_t rgb[3];
};

// RGB rows of a black picture with the boxes filled in order.
inline std::vector<uint8_t> BoxPicture(uint32_t width, uint32_t height, const std::vector<Fill>& fills) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3, 0);
  for (const Fill& f : fills)
    for (uint32_t y = f.y0; y < f.y1 && y < height; ++y)
      for (uint32_t x = f.x0; x < f.x1 && x < width; ++x)
        for (int c = 0; c < 3; ++c) rgb[(size_t{y} * width + x) * 3 + c] = f.rgb[c];
  return rgb;
}

// The run's front checks "build/front_check_<i>.ppm", one a layout, each its reference (RGB
// rows at 1280x720), traced with the layout's name when there are names.
inline void ExpectFrontCheckPictures(const std::filesystem::path& workingFolder, const std::string& log,
                                     const std::vector<std::vector<uint8_t>>& references,
                                     const std::vector<std::string>& names = {}) {
  ASSERT_EQ(Occurrences(log, "[renderer] front buffer check written\n"), references.size()) << log;
  for (size_t i = 0; i < references.size(); ++i) {
    SCOPED_TRACE(i < names.size() ? names[i] : "layout " + std::to_string(i));
    ExpectPicture(workingFolder / "build" / ("front_check_" + std::to_string(i) + ".ppm"), 1280, 720, references[i]);
  }
}

// The same with each layout's boxes.
inline void ExpectFrontChecks(const std::filesystem::path& workingFolder, const std::string& log,
                              const std::vector<std::vector<Fill>>& layouts) {
  std::vector<std::vector<uint8_t>> references;
  for (const std::vector<Fill>& fills : layouts) references.push_back(BoxPicture(1280, 720, fills));
  ExpectFrontCheckPictures(workingFolder, log, references);
}

}  // namespace scene_pictures
