/*
 * Turns RGB pixels into a complete PNG in memory. EncodePng tries five filters on each row through
 * FilterRow and keeps the lowest-scoring result behind its type byte. The filtered rows are then
 * compressed by Deflate and wrapped with a two-byte header and the Adler-32 trailer as a zlib
 * stream. AppendPngChunk frames that stream and the other chunks, so their order in the file is
 * the order of the calls.
 */
#include "diagnostics/png_writer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "diagnostics/crc32.h"
#include "diagnostics/deflate.h"

namespace diag {
namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Reads the byte as a signed difference and takes its magnitude: 254 stands for -2 and scores 2.
// Low sums tend to compress better.
inline uint64_t ByteScore(uint8_t b) { return b < 128 ? b : 256u - b; }

// Ties must resolve in the order a, b, c, because a decoder repeats the same choice. With a=10,
// b=20, c=15, p is 15, the distances are 5, 5 and 0, and c wins.
inline uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a);
  int pb = std::abs(p - b);
  int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// Filters one row with the given type into out and returns its score. A row may hold up to
// 1 GiB of bytes, so the sum needs more than 32 bits.
uint64_t FilterRow(int type, const uint8_t* row, const uint8_t* up, size_t n, uint8_t* out) {
  constexpr size_t kBpp = 3;
  uint64_t score = 0;
  for (size_t i = 0; i < n; ++i) {
    int x = row[i];
    // Three bytes back is the same colour of the pixel to the left; the first pixel has none and
    // uses 0.
    int a = i >= kBpp ? row[i - kBpp] : 0;
    int b = up[i];
    int c = i >= kBpp ? up[i - kBpp] : 0;
    int predicted = 0;
    switch (type) {
      case 0: predicted = 0; break;
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) >> 1; break;
      default: predicted = Paeth(a, b, c); break;
    }
    // Wraps modulo 256, which the decoder's addition undoes: 3 - 5 is stored as 254.
    uint8_t f = static_cast<uint8_t>(x - predicted);
    out[i] = f;
    score += ByteScore(f);
  }
  return score;
}

}  // namespace

uint32_t Adler32(const uint8_t* data, size_t size) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = 1, b = 0;
  while (size > 0) {
    size_t chunk = size < 5552 ? size : 5552;  // the most bytes before the sums can overflow
    size -= chunk;
    for (size_t i = 0; i < chunk; ++i) {
      a += data[i];
      b += a;
    }
    data += chunk;
    a %= kMod;
    b %= kMod;
  }
  return b << 16 | a;
}

void AppendPngChunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data, size_t size) {
  assert(type.size() == 4);
  PutBigEndian32(out, static_cast<uint32_t>(size));
  // An offset, since the insertions below may reallocate the buffer and invalidate a pointer.
  size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.begin() + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  PutBigEndian32(out, Crc32(out.data() + type_at, 4 + size));
}

std::vector<uint8_t> EncodePng(const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {};
  const size_t row_bytes = 3 * static_cast<size_t>(width);
  const uint64_t filtered_size = static_cast<uint64_t>(height) * (row_bytes + 1);
  if (filtered_size > kDeflateMaxInput) return {};

  std::vector<uint8_t> filtered;
  filtered.reserve(static_cast<size_t>(filtered_size));
  std::vector<uint8_t> zero_row(row_bytes, 0);
  std::vector<uint8_t> trial(row_bytes);
  std::vector<uint8_t> best(row_bytes);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + y * row_bytes;
    const uint8_t* up = y == 0 ? zero_row.data() : row - row_bytes;
    int best_type = 0;
    uint64_t best_score = FilterRow(0, row, up, row_bytes, best.data());
    for (int type = 1; type <= 4; ++type) {
      uint64_t score = FilterRow(type, row, up, row_bytes, trial.data());
      // Strictly less, so a tie keeps the lower filter type.
      if (score < best_score) {
        best_score = score;
        best_type = type;
        // Trades the buffers without copying; the next FilterRow call overwrites all of trial.
        std::swap(best, trial);
      }
    }
    filtered.push_back(static_cast<uint8_t>(best_type));
    filtered.insert(filtered.end(), best.begin(), best.end());
  }

  std::vector<uint8_t> zlib;
  {
    std::vector<uint8_t> deflated = Deflate(filtered.data(), filtered.size());
    // Six extra bytes: two of header, four of checksum.
    zlib.reserve(deflated.size() + 6);
    zlib.push_back(0x78);
    zlib.push_back(0x9C);
    zlib.insert(zlib.end(), deflated.begin(), deflated.end());
  }
  // The checksum covers the bytes before compression.
  PutBigEndian32(zlib, Adler32(filtered.data(), filtered.size()));

  std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature and chunk framing take 57 bytes (8 + 25 + 12 + 12), so 64 avoids a reallocation.
  png.reserve(zlib.size() + 64);
  uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  AppendPngChunk(png, "IHDR", ihdr, sizeof ihdr);
  AppendPngChunk(png, "IDAT", zlib.data(), zlib.size());
  AppendPngChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace diag
