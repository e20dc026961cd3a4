// LZX decompression of the executable image through libmspack's decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xex {

// Decompresses exactly `output_length` bytes from the collected LZX chunks. The window
// size must be a power of two the decoder supports (2^15 to 2^21). A reference window
// (preloading the window's end) is not supported by the decoder for plain streams: a
// non-empty one is refused. Returns 0 on success, non-zero on failure.
int DecompressLzx(const uint8_t* input, size_t input_length, uint8_t* output,
                  size_t output_length, uint32_t window_size,
                  const uint8_t* reference = nullptr, size_t reference_length = 0);

// The compressed input as a reader: fills up to `length` bytes and returns how many it
// gave (0 at the end). Lets the loader feed the chunks of its verified blocks straight
// from the file's data, without collecting them first.
struct LzxSource {
  size_t (*read)(void* context, uint8_t* buffer, size_t length);
  void* context;
};

int DecompressLzx(const LzxSource& source, uint8_t* output, size_t output_length,
                  uint32_t window_size);

}  // namespace xex
