#pragma once
// A texture that texture_writer wrote at build time (its --list form): the description's
// fields and its base and mip bytes, to be copied to a 4 KB-aligned base and mip address.

#include <cstdint>

namespace texture_writer {

struct GeneratedTexture {
  const char* name;
  const char* description;  // the key=value text it was written from
  uint32_t format, dimension, width, height, depth, tiled, pitchField, endian, packedMips, highestMip;
  const uint8_t* base;
  uint32_t baseBytes;
  const uint8_t* mips;
  uint32_t mipBytes;
};

}  // namespace texture_writer
