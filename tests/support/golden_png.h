#pragma once
// Golden pictures stored as PNG under tests/data: read with libpng, written anew with the
// program's own PNG writer when VANTREL_UPDATE_GOLDEN=1, and matched allowing for a rasteriser's
// rounding (a channel off by at most 8, and at most one pixel in 200 beyond that). Link PNG::PNG
// and vk_diagnostics.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "diagnostics/png_writer.h"
#include "tests/support/rgb_picture.h"

namespace test_support {

inline RgbPicture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  RgbPicture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                     std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  return picture;
}

// Writes the golden from `picture` when asked to.
inline void UpdateGoldenIfAsked(const std::string& path, const RgbPicture& picture) {
  const char* update = std::getenv("VANTREL_UPDATE_GOLDEN");
  if (update == nullptr || update[0] != '1') return;
  const std::vector<uint8_t> png =
      diag::EncodePng(picture.rgb.data(), static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

inline testing::AssertionResult MatchesGolden(const RgbPicture& got, const RgbPicture& golden) {
  if (golden.empty()) return testing::AssertionFailure() << "no golden picture";
  if (got.width != golden.width || got.height != golden.height) {
    return testing::AssertionFailure() << got.width << " x " << got.height << " against the golden's "
                                       << golden.width << " x " << golden.height;
  }
  const size_t off = PixelsOff(got, golden, 8);
  if (off > got.rgb.size() / 3 / 200) return testing::AssertionFailure() << off << " pixels differ by more than 8";
  return testing::AssertionSuccess();
}

}  // namespace test_support
