/*
 * Fills guest textures with a computed pattern and returns the bytes of their base and mip ranges.
 * ParseTexture reads a description and seed from key=value text; MakeTexture gives the texture
 * addresses in a scratch memory, has WriteTexture fill it and cuts the two ranges out.
 * WriteTexture takes a block's host bytes from PatternBlock and hands them to WriteBlock, which
 * knows the guest layout. The pattern depends on nothing but its arguments, so the same
 * description and seed give the same bytes.
 */
#include "tools/texture_writer/texture_writer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace texture_writer {
namespace {

using surface_reference::Decode;
using surface_reference::TextureDesc;

void Put16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
void PutFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(p, bits);
}

// An alpha or BC5 channel block whose texels take only its two endpoints (the callers give
// a0 > a1: the eight-value mode).
void ChannelBlock(uint8_t* p, uint32_t a0, uint32_t a1, uint32_t choice) {
  p[0] = static_cast<uint8_t>(a0), p[1] = static_cast<uint8_t>(a1);
  uint64_t bits = 0;
  // Bit i of choice becomes texel i's 3-bit index, 0 or 1: a choice of binary 101 gives bits 0x41.
  for (uint32_t i = 0; i < 16; ++i) bits |= uint64_t{(choice >> i) & 1} << (3 * i);
  for (int k = 0; k < 6; ++k) p[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
}

// A colour block of two endpoints, c0 > c1 (the opaque four-colour mode), each texel one of them.
void ColourBlock(uint8_t* p, uint32_t c0, uint32_t c1, uint32_t choice) {
  // Forcing the top bits makes c0 > c1 hold for whatever colours come in; without it BC1 could
  // fall into the three-colour mode with its transparent index.
  c0 |= 0x8000, c1 &= 0x7FFF;
  Put16(p, c0), Put16(p + 2, c1);
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 16; ++i) bits |= ((choice >> i) & 1) << (2 * i);
  Put32(p + 4, bits);
}

uint32_t Levels(const surface_reference::Footprint& f) { return 1 + f.mipCount; }

}  // namespace

void PatternBlock(uint32_t format, uint32_t seed, uint32_t level, uint32_t layer, uint32_t x, uint32_t y,
                  uint8_t out[16]) {
  // Bytes past the block's size stay 0, and a format that isn't served leaves the whole block 0.
  std::memset(out, 0, 16);
  uint32_t k[4];
  // The four channel values lie 64 apart and wrap at 256: block (1, 2) with all else 0 gives 59,
  // 123, 187 and 251.
  for (uint32_t c = 0; c < 4; ++c) k[c] = (x * 37 + y * 11 + layer * 71 + level * 101 + seed * 29 + c * 64) & 0xFF;
  const auto fmt = surface_reference::ServedFormat(format);
  if (!fmt) return;
  // Converted formats must return before the switch, as their decode names the host texel and not
  // the guest element written here. 65793 is 0x010101, repeating the byte through the upper 24
  // bits: 0x80 gives 0x80808000.
  if (fmt->convert == 4) return Put32(out, (k[0] * 65793u) << 8);
  if (fmt->convert == 1) return Put16(out, (k[0] >> 3) | (k[1] >> 2) << 5 | (k[2] >> 3) << 11);
  if (fmt->convert == 2) return Put16(out, (k[0] >> 3) | (k[1] >> 3) << 5 | (k[2] >> 3) << 10 | (k[3] >> 7) << 15);
  if (fmt->convert == 3) return Put16(out, (k[0] >> 4) | (k[1] >> 4) << 4 | (k[2] >> 4) << 8 | (k[3] >> 4) << 12);
  const uint32_t choice = (x * 0x9E37u + y * 0x79B9u + seed * 0x7F4Au + level + layer * 3) & 0xFFFF;
  switch (fmt->decode) {
    case Decode::R8:
    case Decode::Rg8:
    case Decode::Rgba8:
      for (uint32_t c = 0; c < (1u << fmt->bytesLog2); ++c) out[c] = static_cast<uint8_t>(k[c]);
      return;
    case Decode::A2Bgr10: {
      uint32_t ten[3];
      // Widens 8 bits to 10 by rounding, so 255 becomes 1023 and 128 becomes 514. Alpha keeps its
      // top two bits.
      for (int c = 0; c < 3; ++c) ten[c] = static_cast<uint32_t>(std::lround(k[c] * 1023.0 / 255.0));
      return Put32(out, ten[0] | ten[1] << 10 | ten[2] << 20 | (k[3] >> 6) << 30);
    }
    case Decode::R16:
    case Decode::Rg16:
    case Decode::Rgba16:
      // 257 repeats the byte, 0x3B giving 0x3B3B, so the 16-bit value stands for the same fraction
      // as k / 255.
      for (uint32_t c = 0; c < (1u << fmt->bytesLog2) / 2; ++c) Put16(out + 2 * c, k[c] * 257);
      return;
    case Decode::R16f:
    case Decode::Rg16f:
    case Decode::Rgba16f:
      for (uint32_t c = 0; c < (1u << fmt->bytesLog2) / 2; ++c)
        Put16(out + 2 * c, surface_reference::FloatToHalf(static_cast<float>(k[c]) / 255.0f));
      return;
    case Decode::R32f:
    case Decode::Rg32f:
    case Decode::Rgba32f:
      for (uint32_t c = 0; c < (1u << fmt->bytesLog2) / 4; ++c) PutFloat(out + 4 * c, static_cast<float>(k[c]) / 255.0f);
      return;
    case Decode::Bc1: return ColourBlock(out, k[0] << 8 | k[1], k[2] << 8 | k[3], choice);
    case Decode::Bc2:
      for (uint32_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>((k[3] + 0x35 * i) & 0xFF);
      return ColourBlock(out + 8, k[0] << 8 | k[1], k[2] << 8 | k[3], choice);
    case Decode::Bc3:
      // Setting the top bit of one endpoint and clearing it in the other keeps the first larger,
      // as ChannelBlock needs. The shifted choice gives alpha another pattern than colour.
      ChannelBlock(out, k[3] | 0x80, k[1] & 0x7F, choice >> 1);
      return ColourBlock(out + 8, k[0] << 8 | k[1], k[2] << 8 | k[3], choice);
    case Decode::Bc5:
      ChannelBlock(out, k[0] | 0x80, k[1] & 0x7F, choice);
      return ChannelBlock(out + 8, k[2] | 0x80, k[3] & 0x7F, choice >> 2);
  }
}

void WriteTexture(uint8_t* memory, const TextureDesc& d, uint32_t seed) {
  const surface_reference::Footprint f = surface_reference::GuestFootprint(d);
  const auto fmt = surface_reference::ServedFormat(d.format);
  if (!fmt) return;
  // A 3D texture's slices take the place of layers, here as in LevelUntile.
  const uint32_t layers = d.dimension == 2 ? f.depth : f.layers;
  uint8_t block[16];
  for (uint32_t level = 0; level < Levels(f); ++level) {
    // Rounds up, so a mip 2 texels wide still has one 4x4 block.
    const uint32_t bw = (surface_reference::LevelWidth(d, level) + fmt->block - 1) / fmt->block;
    const uint32_t bh = (surface_reference::LevelHeight(d, level) + fmt->block - 1) / fmt->block;
    for (uint32_t layer = 0; layer < layers; ++layer)
      for (uint32_t y = 0; y < bh; ++y)
        for (uint32_t x = 0; x < bw; ++x) {
          PatternBlock(d.format, seed, level, layer, x, y, block);
          surface_reference::WriteBlock(memory, d, f, level, layer, x, y, block);
        }
  }
}

TextureBytes MakeTexture(TextureDesc d, uint32_t seed) {
  d.base = 0x1000;
  const bool mips = d.mipAddress != 0 || d.highestMip != 0;
  // Without a mip address the first footprint gives the base length alone. The mips then go to the
  // next 4 KB boundary, and a second footprint counts them: 64x64 tiled texels of 4 bytes take
  // 0x4000 bytes from 0x1000, so the mips start at 0x5000.
  d.mipAddress = 0;
  surface_reference::Footprint f = surface_reference::GuestFootprint(d);
  if (mips) {
    d.mipAddress = (d.base + f.length + 0xFFF) & ~0xFFFu;
    f = surface_reference::GuestFootprint(d);
  }
  // Room past the counted mip length: a packed tail at the mip address may reach beyond it.
  const size_t end = size_t{d.mipAddress != 0 ? d.mipAddress : d.base} + f.mipLength + f.length + 0x10000;
  std::vector<uint8_t> memory(end, 0);
  WriteTexture(memory.data(), d, seed);
  TextureBytes out;
  out.base.assign(memory.begin() + d.base, memory.begin() + d.base + f.length);
  if (d.mipAddress != 0)
    out.mips.assign(memory.begin() + d.mipAddress, memory.begin() + d.mipAddress + f.mipLength);
  return out;
}

bool ParseTexture(const std::string& text, TextureDesc& d, uint32_t& seed, std::string& error) {
  std::istringstream in(text);
  std::string pair;
  // Starting from the defaults lets a key be left out. After a failure d may hold the keys read so
  // far.
  d = TextureDesc{};
  seed = 0;
  while (in >> pair) {
    const size_t eq = pair.find('=');
    // The comma expression sets the message and returns false.
    if (eq == std::string::npos) return error = "no '=' in \"" + pair + "\"", false;
    const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "dim") {
      const char* names[] = {"1d", "2d", "3d", "cube"};
      d.dimension = 4;
      for (uint32_t i = 0; i < 4; ++i)
        if (value == names[i]) d.dimension = i;
      if (d.dimension == 4) return error = "unknown dim \"" + value + "\"", false;
      continue;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 0);
    // An empty value needs its own test because strtoul ends at its terminator and gives 0. The
    // range test matters where unsigned long has 64 bits. Base 0 also takes 0x numbers, and reads
    // a leading 0 as octal.
    if (value.empty() || *end != '\0' || n > 0xFFFFFFFFul) return error = "bad number in \"" + pair + "\"", false;
    const auto v = static_cast<uint32_t>(n);
    if (key == "format") d.format = v;
    else if (key == "width") d.width = v;
    else if (key == "height") d.height = v;
    else if (key == "depth") d.depth = v;
    else if (key == "tiled") d.tiled = v != 0;
    else if (key == "pitch") d.pitchField = v;
    else if (key == "endian") d.endian = v;
    else if (key == "packed") d.packedMips = v != 0;
    else if (key == "mips") d.highestMip = v;
    else if (key == "seed") seed = v;
    else return error = "unknown key \"" + key + "\"", false;
  }
  // Checked after the loop because keys may come in any order and a later one replaces an earlier
  // one.
  if (!surface_reference::ServedFormat(d.format)) return error = "format " + std::to_string(d.format) + " is not served", false;
  if (d.width == 0 || d.height == 0 || d.depth == 0) return error = "a side of 0", false;
  return true;
}

}  // namespace texture_writer
