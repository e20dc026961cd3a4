#pragma once
// Pictures as tests look at them: 8-bit RGB rows, read from the binary PPMs that video output
// saves, cut to the box that differs from a background colour, and compared with a tolerance.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  bool empty() const { return rgb.empty(); }
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A P6 picture with 255 as its maximum; empty when the file isn't one.
inline RgbPicture ReadPpm(const std::filesystem::path& path) {
  RgbPicture picture;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> picture.width >> picture.height >> max;
  in.get();
  if (!in || magic != "P6" || max != 255 || picture.width <= 0 || picture.height <= 0) return RgbPicture{};
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(picture.rgb.size())) return RgbPicture{};
  return picture;
}

// Columns [x0, x1) and rows [y0, y1); empty when x0 >= x1.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The smallest box holding every pixel of `within` whose colour isn't the background's.
inline PixelBox BoxDiffering(const RgbPicture& picture, const uint8_t background[3], PixelBox within) {
  PixelBox box{within.x1, within.y1, within.x0, within.y0};
  for (int y = within.y0; y < within.y1; ++y) {
    for (int x = within.x0; x < within.x1; ++x) {
      const uint8_t* p = picture.At(x, y);
      if (p[0] == background[0] && p[1] == background[1] && p[2] == background[2]) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
    }
  }
  return box;
}
inline PixelBox BoxDiffering(const RgbPicture& picture, const uint8_t background[3]) {
  return BoxDiffering(picture, background, PixelBox{0, 0, picture.width, picture.height});
}

inline RgbPicture Crop(const RgbPicture& picture, const PixelBox& box) {
  RgbPicture out{box.width(), box.height(), {}};
  for (int y = box.y0; y < box.y1; ++y)
    out.rgb.insert(out.rgb.end(), picture.At(box.x0, y), picture.At(box.x0, y) + static_cast<size_t>(box.width()) * 3);
  return out;
}

// How many pixels of two pictures of one size differ by more than `tolerance` in a channel.
inline size_t PixelsOff(const RgbPicture& a, const RgbPicture& b, int tolerance) {
  size_t off = 0;
  for (size_t p = 0; p + 2 < a.rgb.size() && p + 2 < b.rgb.size(); p += 3) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(a.rgb[p + k] - b.rgb[p + k]) > tolerance) {
        ++off;
        break;
      }
    }
  }
  return off;
}

}  // namespace test_support
