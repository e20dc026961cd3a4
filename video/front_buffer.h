#pragma once
// The guest front buffer converted in host memory, for swaps whose picture the renderer
// couldn't capture: texture fetch constant 0 names its address, pitch, layout (linear or the
// console's 32×32 tiles), byte order, format and channel swizzle.

#include <cstdint>
#include <vector>

namespace video {

inline constexpr std::uint32_t kFrontBufferMaxSide = 8192;

// The guest address the fetch constant names, in the physical view at 0xA0000000.
std::uint32_t FrontBufferAddress(const std::uint32_t* fetch);

// Byte offset of texel (x, y) from the buffer's start; pitch in texels.
std::uint64_t FrontTexelOffset(bool tiled, std::uint32_t x, std::uint32_t y, std::uint32_t pitch);

// Converts width × height pixels (0xFF000000 | R << 16 | G << 8 | B) from `view`, the host
// bytes of guest addresses 0xA0000000 onwards, `viewSize` of them. False, with `pixels` left
// empty, for a side of 0 or above 8192 or a buffer whose last texel lies beyond the view.
bool ConvertFrontBuffer(const std::uint32_t* fetch, std::uint32_t width, std::uint32_t height,
                        const std::uint8_t* view, std::uint64_t viewSize, std::vector<std::uint32_t>& pixels);

}  // namespace video
