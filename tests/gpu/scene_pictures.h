#pragma once
// What the scene tests check of a run: how often a log line appears, and a check picture
// against its reference byte for byte.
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

}  // namespace scene_pictures
