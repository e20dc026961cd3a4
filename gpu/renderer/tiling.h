#pragma once
// Where a texel of a guest surface lies in guest memory, and how its words are byte-swapped:
// the console's tiled 2D and 3D layouts, the linear one and the four endian modes, plus the
// table of guest texture formats the renderer serves. Every host caller (resolve ranges, the
// front-buffer capture, texture loading, texel reads) uses these; the shaders use the GLSL
// copy in tiling_glsl.h, which must give the same answers.

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

namespace gpu::renderer {

// Byte offset of block (x, y) of a tiled 2D surface, pitch in blocks (a multiple of 32),
// 2^b bytes a block.
constexpr uint32_t Tiled2D(uint32_t x, uint32_t y, uint32_t pitch, uint32_t b) {
  const uint32_t outer = ((y >> 5) * (pitch >> 5) + (x >> 5)) << 6;
  const uint32_t inner = (((y >> 1) & 7) << 3) | (x & 7);
  const uint32_t oi = (outer | inner) << b;
  const uint32_t bank = (y >> 4) & 1;
  const uint32_t pipe = ((x >> 3) & 3) ^ (((y >> 3) & 1) << 1);
  return ((y & 1) << 4) | (pipe << 6) | (bank << 11) | (oi & 15) | (((oi >> 4) & 1) << 5) | (((oi >> 5) & 7) << 8) |
         ((oi >> 8) << 12);
}

// Block (x, y, z) of a tiled 3D surface; heightAligned is the height in blocks raised to a
// multiple of 32.
constexpr uint32_t Tiled3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t heightAligned, uint32_t b) {
  const uint32_t outer = (((z >> 2) * (heightAligned >> 4) + (y >> 4)) * (pitch >> 5) + (x >> 5)) << 7;
  const uint32_t inner = ((z & 3) << 5) | (((y >> 1) & 3) << 3) | (x & 7);
  const uint32_t oi = (outer | inner) << b;
  const uint32_t bank = ((y >> 3) ^ (z >> 2)) & 1;
  const uint32_t pipe = ((x >> 3) & 3) ^ (bank << 1);
  return ((y & 1) << 4) | (pipe << 6) | (bank << 11) | (oi & 15) | (((oi >> 4) & 1) << 5) | (((oi >> 5) & 7) << 8) |
         ((oi >> 8) << 12);
}

// Pitch in bytes.
constexpr uint32_t LinearOffset(uint32_t x, uint32_t y, uint32_t pitchBytes, uint32_t b) {
  return y * pitchBytes + (x << b);
}

// A guest surface address cut to the 512 MB of physical memory.
constexpr uint32_t PhysicalAddress(uint32_t base, uint32_t offset) { return (base + offset) & 0x1FFFFFFFu; }

// Mode 1 swaps the bytes of each 16-bit half, 2 reverses all four bytes, 3 swaps the halves,
// 0 leaves the word. Modes 4 and above (resolve destinations only) act as 2.
constexpr uint32_t SwapWord(uint32_t v, uint32_t endian) {
  if (endian == 0) return v;
  if (endian != 3) v = ((v << 8) & 0xFF00FF00u) | ((v >> 8) & 0x00FF00FFu);
  if (endian >= 2) v = (v << 16) | (v >> 16);
  return v;
}

// The served guest texture formats, by format − 2: the host image's format, the block side
// in texels, the bytes of a block and the untile shader's conversion (0 none; 1 5:6:5,
// 2 5:5:5:1, 3 4:4:4:4 to 8:8:8:8; 4 24-bit depth to a float).
inline constexpr uint32_t kServedFormatSlots = 48;
struct ServedFormatTables {
  std::array<uint8_t, kServedFormatSlots> vkFormat{};
  std::array<uint8_t, kServedFormatSlots> blockSize{};
  std::array<uint8_t, kServedFormatSlots> blockBytes{};
  std::array<uint8_t, kServedFormatSlots> conversion{};
  uint64_t mask = 0;  // bit format − 2
};

inline constexpr ServedFormatTables kServedFormats = [] {
  struct Row {
    uint32_t format;
    VkFormat vk;
    uint8_t block, bytes, conversion;
  };
  constexpr Row rows[] = {
      {2, VK_FORMAT_R8_UNORM, 1, 1, 0},
      {3, VK_FORMAT_R8G8B8A8_UNORM, 1, 2, 2},
      {4, VK_FORMAT_R8G8B8A8_UNORM, 1, 2, 1},
      {6, VK_FORMAT_R8G8B8A8_UNORM, 1, 4, 0},
      {7, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1, 4, 0},
      {10, VK_FORMAT_R8G8_UNORM, 1, 2, 0},
      {14, VK_FORMAT_R8G8B8A8_UNORM, 1, 4, 0},
      {15, VK_FORMAT_R8G8B8A8_UNORM, 1, 2, 3},
      {18, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 4, 8, 0},
      {19, VK_FORMAT_BC2_UNORM_BLOCK, 4, 16, 0},
      {20, VK_FORMAT_BC3_UNORM_BLOCK, 4, 16, 0},
      {22, VK_FORMAT_R32_SFLOAT, 1, 4, 4},
      {23, VK_FORMAT_R32_SFLOAT, 1, 4, 4},
      {24, VK_FORMAT_R16_UNORM, 1, 2, 0},
      {25, VK_FORMAT_R16G16_UNORM, 1, 4, 0},
      {26, VK_FORMAT_R16G16B16A16_UNORM, 1, 8, 0},
      {30, VK_FORMAT_R16_SFLOAT, 1, 2, 0},
      {31, VK_FORMAT_R16G16_SFLOAT, 1, 4, 0},
      {32, VK_FORMAT_R16G16B16A16_SFLOAT, 1, 8, 0},
      {36, VK_FORMAT_R32_SFLOAT, 1, 4, 0},
      {37, VK_FORMAT_R32G32_SFLOAT, 1, 8, 0},
      {38, VK_FORMAT_R32G32B32A32_SFLOAT, 1, 16, 0},
      {49, VK_FORMAT_BC5_UNORM_BLOCK, 4, 16, 0},
  };
  ServedFormatTables t;
  for (const Row& row : rows) {
    const uint32_t i = row.format - 2;
    t.vkFormat[i] = static_cast<uint8_t>(row.vk);
    t.blockSize[i] = row.block;
    t.blockBytes[i] = row.bytes;
    t.conversion[i] = row.conversion;
    t.mask |= uint64_t{1} << i;
  }
  return t;
}();

constexpr bool FormatServed(uint32_t format) {
  return format >= 2 && format - 2 < kServedFormatSlots && ((kServedFormats.mask >> (format - 2)) & 1) != 0;
}
// The next four answer for a served format only.
constexpr VkFormat ServedVkFormat(uint32_t format) {
  return static_cast<VkFormat>(kServedFormats.vkFormat[format - 2]);
}
constexpr uint32_t ServedBlockSize(uint32_t format) { return kServedFormats.blockSize[format - 2]; }
constexpr uint32_t ServedBlockBytes(uint32_t format) { return kServedFormats.blockBytes[format - 2]; }
constexpr uint32_t ServedConversion(uint32_t format) { return kServedFormats.conversion[format - 2]; }
// log2 of the bytes of a block: 1, 2, 4, 8 or 16 bytes.
constexpr uint32_t ServedBlockBytesLog2(uint32_t format) {
  const uint32_t bytes = ServedBlockBytes(format);
  return bytes >= 16 ? 4 : bytes >= 8 ? 3 : bytes >= 4 ? 2 : bytes >= 2 ? 1 : 0;
}

}  // namespace gpu::renderer
