#pragma once

// PNG encoder for 8-bit RGB pictures (the bug report's screenshot): signature, IHDR, one
// IDAT holding a zlib stream of the filtered rows, IEND. No state; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace diag {

// The PNG file of the picture: 3 bytes a pixel (red, green, blue), rows from the top without
// padding. Empty when the width or the height is 0 (no valid PNG has such a size) or when the
// filtered rows would exceed the compressor's limit.
std::vector<uint8_t> EncodePng(const uint8_t* pixels, uint32_t width, uint32_t height);

// Appends one chunk: big-endian length, the 4-character type, the data, the CRC-32 of type and data.
void AppendPngChunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data, size_t size);

// Adler-32 of RFC 1950, as the zlib stream's trailer.
uint32_t Adler32(const uint8_t* data, size_t size);

}  // namespace diag
