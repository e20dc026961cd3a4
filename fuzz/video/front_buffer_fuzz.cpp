// Random fetch constants and sizes against a small physical view: the conversion must return,
// reading nothing outside the view (the sanitizers see any read past it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/front_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t words[8] = {};
  std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  const std::uint32_t width = words[6] & 0x3FFF, height = words[7] & 0x3FFF;
  // Buffers the view can hold may still overlap their own rows; keep each run short.
  if (width <= video::kFrontBufferMaxSide && height <= video::kFrontBufferMaxSide &&
      std::uint64_t(width) * height > (1u << 20))
    return 0;
  static const std::vector<std::uint8_t> view(1u << 18, 0x5A);
  std::vector<std::uint32_t> pixels;
  video::ConvertFrontBuffer(words, width, height, view.data(), view.size(), pixels);
  return 0;
}
