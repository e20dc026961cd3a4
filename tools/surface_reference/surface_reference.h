#pragma once
// CPU references of guest surfaces, written on their own from the console's layout rules so
// that the renderer's host functions and shaders are checked against something they don't
// share: tiled 2D/3D and linear addresses, the four byte orders, the texel conversions of the
// untile shader and the front-buffer untile. Guest memory is the 512 MB of physical memory as
// bytes (address & 0x1FFFFFFF); a "word" is four bytes read least significant first, as a
// shader reads the guest-memory buffer.

#include <cstdint>
#include <vector>

namespace surface_reference {

// Byte offsets of a block; pitch in blocks, 2^b bytes a block.
uint32_t Tiled2DOffset(uint32_t x, uint32_t y, uint32_t pitch, uint32_t b);
uint32_t Tiled3DOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t heightAligned, uint32_t b);
// Endian modes 0-3 (and, for resolve destinations, 4 and above as 2).
uint32_t Swap(uint32_t word, uint32_t endian);

uint32_t ReadWord(const uint8_t* memory, uint32_t address);
void WriteWord(uint8_t* memory, uint32_t address, uint32_t word);

// One texture untile: the output words, dstRowWords a row, the way the untile shader writes
// them (linear pitch in bytes, tiled pitch in blocks).
struct Untile {
  uint32_t base = 0;
  uint32_t tiled = 0;  // 0 linear, 1 2D, 2 3D
  uint32_t pitch = 0;
  uint32_t bpbLog2 = 2;
  uint32_t offX = 0, offY = 0;
  uint32_t width = 0, height = 0;  // blocks
  uint32_t endian = 0;
  uint32_t convert = 0;  // 1 5:6:5, 2 5:5:5:1, 3 4:4:4:4, 4 24-bit depth to float
  uint32_t z = 0;
  uint32_t heightAligned = 0;
};
uint32_t UntileRowWords(const Untile& u);
// The guest address of block (x, y) of the untile (its offsets added).
uint32_t UntileAddress(const Untile& u, uint32_t x, uint32_t y);
std::vector<uint32_t> UntileWords(const uint8_t* memory, const Untile& u);

// The 16-bit conversions and the depth one, of one element or word.
uint32_t Expand565(uint32_t element);
uint32_t Expand1555(uint32_t element);
uint32_t Expand4444(uint32_t element);
uint32_t DepthToFloatBits(uint32_t word);

// The front buffer as the capture presents it, RGBA8 row by row (alpha 255).
struct Front {
  uint32_t base = 0;
  uint32_t pitch = 0;  // pixels
  bool tiled = true;
  uint32_t endian = 0;
  uint32_t format = 6;
  uint32_t swizzle = 0x688;
  uint32_t width = 0, height = 0;
};
std::vector<uint8_t> FrontPicture(const uint8_t* memory, const Front& f);
// One pixel's RGBA8 from its word (after the byte swap).
void FrontPixel(uint32_t word, uint32_t format, uint32_t swizzle, uint8_t out[4]);

// A resolve's packing of one guest pixel (its colour after the exponent bias and the red/blue
// swap): 8-bit formats give red's byte, 16-bit ones a half word, 64-bit ones two words.
uint32_t Depth24(float v);  // 1.0 -> 0xFFFFFF
uint32_t ResolvePack32(uint32_t format, const float c[4]);
uint32_t ResolvePack16(uint32_t format, const float c[4]);
void ResolvePack64(uint32_t format, const float c[4], uint32_t out[2]);
uint32_t ResolveBppLog2(uint32_t format);
uint16_t FloatToHalf(float f);

}  // namespace surface_reference
