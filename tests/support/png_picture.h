#pragma once
// Reads a PNG file as 8-bit RGB rows, for golden pictures.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Empty when the file can't be read.
inline std::vector<uint8_t> ReadPng(const std::string& path, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

}  // namespace test_support
