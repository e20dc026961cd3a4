#include "diagnostics/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "diagnostics/crc32.h"
#include "tests/diagnostics/writers_inputs.h"

namespace {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc;
};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Splits a PNG file into its chunks after checking the signature.
std::vector<Chunk> ReadChunks(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> chunks;
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = BigEndian32(&png[at]);
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    c.data.assign(png.begin() + at + 8, png.begin() + at + 8 + len);
    c.crc = BigEndian32(&png[at + 8 + len]);
    chunks.push_back(c);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  return chunks;
}

// The filtered rows, inflated from the IDAT chunk with zlib (which checks the Adler-32).
std::vector<uint8_t> FilteredRows(const std::vector<uint8_t>& png, size_t expected_size) {
  std::vector<Chunk> chunks = ReadChunks(png);
  EXPECT_EQ(chunks.size(), 3u);
  std::vector<uint8_t> out(expected_size);
  uLongf out_size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &out_size, chunks[1].data.data(), static_cast<uLong>(chunks[1].data.size())), Z_OK);
  EXPECT_EQ(out_size, expected_size);
  return out;
}

// Decodes with libpng into RGB bytes; empty when libpng refuses the file.
std::vector<uint8_t> DecodeWithLibpng(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

std::vector<uint8_t> Uniform(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px;
  for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b});
  return px;
}

std::vector<uint8_t> Gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x * y)});
  return px;
}

struct Picture {
  const char* name;
  uint32_t width, height;
  std::vector<uint8_t> pixels;
};

TEST(PngWriter, LibpngDecodesEveryPictureToTheSamePixels) {
  std::vector<Picture> pictures = {
      {"1x1", 1, 1, {200, 100, 50}},
      {"2x2", 2, 2, {0, 0, 0, 255, 255, 255, 1, 2, 3, 250, 128, 127}},
      {"black 8x8", 8, 8, Uniform(8, 8, 0, 0, 0)},
      {"uniform 33x9", 33, 9, Uniform(33, 9, 30, 144, 255)},
      {"gradient 17x5", 17, 5, Gradient(17, 5)},
      {"gradient 640x360", 640, 360, Gradient(640, 360)},
      {"noise 64x33", 64, 33, writers_test::LcgBytes(8, 64 * 33 * 3)},
      {"one column", 1, 100, writers_test::LcgBytes(9, 300)},
      {"one row", 300, 1, writers_test::LcgBytes(10, 900)},
      {"stripes 500x200", 500, 200, writers_test::Stripes(500 * 200 * 3)},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> png = diag::EncodePng(p.pixels.data(), p.width, p.height);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> decoded = DecodeWithLibpng(png, w, h);
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    EXPECT_EQ(decoded, p.pixels);
  }
}

TEST(PngWriter, WritesSignatureIhdrOneIdatAndIend) {
  std::vector<uint8_t> pixels = Gradient(300, 7);
  std::vector<uint8_t> png = diag::EncodePng(pixels.data(), 300, 7);
  std::vector<Chunk> chunks = ReadChunks(png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0x01, 0x2C, 0, 0, 0, 7, 8, 2, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  ASSERT_GE(chunks[1].data.size(), 6u);
  EXPECT_EQ(chunks[1].data[0], 0x78);
  EXPECT_EQ(chunks[1].data[1], 0x9C);
  EXPECT_EQ(chunks[2].type, "IEND");
  // The CRC covers the type and the data, not the length.
  for (const Chunk& c : chunks) {
    std::vector<uint8_t> covered(c.type.begin(), c.type.end());
    covered.insert(covered.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(c.crc, static_cast<uint32_t>(crc32(0, covered.data(), static_cast<uInt>(covered.size())))) << c.type;
  }
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

TEST(PngWriter, ChoosesTheFilterWithTheLowestScore) {
  auto filter_types = [](const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h) {
    std::vector<uint8_t> png = diag::EncodePng(pixels.data(), w, h);
    std::vector<uint8_t> rows = FilteredRows(png, h * (3 * w + 1));
    std::vector<int> types;
    for (uint32_t y = 0; y < h; ++y) types.push_back(rows[y * (3 * w + 1)]);
    return types;
  };
  // Black: None everywhere (score 0, and None wins ties).
  EXPECT_EQ(filter_types(Uniform(5, 4, 0, 0, 0), 5, 4), (std::vector<int>{0, 0, 0, 0}));
  // Another uniform colour: Sub on the first row (Paeth scores the same, later), then Up.
  EXPECT_EQ(filter_types(Uniform(5, 4, 90, 20, 200), 5, 4), (std::vector<int>{1, 2, 2, 2}));
  // One pixel wide: nothing to the left, so the first row stays None and the rest use Up.
  EXPECT_EQ(filter_types(Uniform(1, 3, 90, 20, 200), 1, 3), (std::vector<int>{0, 2, 2}));
  // A horizontal ramp that changes by the same step everywhere: Sub; repeated rows: Up.
  std::vector<uint8_t> ramp;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) ramp.insert(ramp.end(), {uint8_t(100 + x * 3), uint8_t(50 + x), uint8_t(7)});
  EXPECT_EQ(filter_types(ramp, 6, 3), (std::vector<int>{1, 2, 2}));
  // A row so wide that None's score (128 a byte) passes 2^32: Sub (384 in all) still wins.
  constexpr uint32_t kWide = 11'184'811;  // 3 * kWide * 128 = 2^32 + 128
  EXPECT_EQ(filter_types(Uniform(kWide, 1, 128, 128, 128), kWide, 1), (std::vector<int>{1}));
}

TEST(PngWriter, FilteredBytesFollowThePredictors) {
  // Undoing each row's chosen filter by hand, with 0 left of the first pixel and above the
  // first row, gives back the pixels.
  std::vector<uint8_t> pixels = writers_test::LcgBytes(21, 4 * 3 * 3);
  std::vector<uint8_t> png = diag::EncodePng(pixels.data(), 4, 3);
  std::vector<uint8_t> rows = FilteredRows(png, 3 * 13);
  std::vector<uint8_t> prev(12, 0), cur(12);
  for (int y = 0; y < 3; ++y) {
    const uint8_t* f = &rows[y * 13];
    for (int i = 0; i < 12; ++i) {
      int a = i >= 3 ? cur[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
      int pred = 0;
      switch (f[0]) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
      }
      cur[i] = static_cast<uint8_t>(f[1 + i] + pred);
    }
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + y * 12, pixels.begin() + y * 12 + 12), cur) << y;
    prev = cur;
  }
}

TEST(PngWriter, ZeroWidthOrHeightGivesNoFile) {
  const uint8_t pixel[3] = {1, 2, 3};
  EXPECT_TRUE(diag::EncodePng(pixel, 0, 5).empty());
  EXPECT_TRUE(diag::EncodePng(pixel, 5, 0).empty());
  EXPECT_TRUE(diag::EncodePng(nullptr, 0, 0).empty());
  // Filtered rows past the compressor's limit are refused before any pixel is read.
  EXPECT_TRUE(diag::EncodePng(pixel, 0xFFFFFFFFu, 0xFFFFFFFFu).empty());
}

TEST(Checksums, Crc32AndAdler32MatchZlib) {
  const char* check = "123456789";
  EXPECT_EQ(diag::Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(diag::Crc32(check + 4, 5, diag::Crc32(check, 4)), 0xCBF43926u);
  EXPECT_EQ(diag::Crc32(nullptr, 0), 0u);
  for (size_t n : {0u, 1u, 5551u, 5552u, 5553u, 100000u}) {
    std::vector<uint8_t> data = writers_test::LcgBytes(n + 1, n);
    EXPECT_EQ(diag::Crc32(data.data(), n), crc32(0, data.data(), static_cast<uInt>(n))) << n;
    EXPECT_EQ(diag::Adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n))) << n;
  }
  // All bytes 0xFF: the sums must be folded before they overflow.
  std::vector<uint8_t> ones(1000000, 0xFF);
  EXPECT_EQ(diag::Adler32(ones.data(), ones.size()), adler32(1, ones.data(), static_cast<uInt>(ones.size())));
}

}  // namespace
