#pragma once
// The picture's draw at 1:1: where the picture's size is the rectangle's on both axes, bilinear
// and bicubic read every pixel at its own texel's centre (Catmull-Rom's fraction is 0, so its
// weights are 0, 1, 0, 0 and the sharpening term 0; the band keeps a texel to itself), and the
// pixel they draw is that texel. This draw fetches the texel straight from the pixel's place in
// the rectangle, for the same bytes at the cost of a copy. Not for bicubic under the tone stage:
// the interpolated position is a hair off the centre at most sizes, which leaves bicubic's sum a
// hair off the texel; that rounds away in 8 bits, but not always through the tone table's
// lookup. Main thread.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/upscalers.h"

namespace video {

// The picture's size is the rectangle's, and the kind is bilinear, or bicubic without the tone
// stage (FSR 1 only enlarges).
bool DrawsTexelForTexel(UpscalerKind kind, bool toneOn, std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                        std::uint32_t outWidth, std::uint32_t outHeight);

// The copy pipeline for the tone flag and the current target format, made on first use and
// again when the format changes; null when it can't be made (the frame draws as before).
// Bound with the scale (or tone) pipeline layout and its push descriptors; it reads only the
// rectangle's origin, as two int32 at push offset 0.
VkPipeline PictureCopyPipeline(bool toneOn);

// Tests and benchmarks: the 1:1 draw off, so the scale shaders draw every size.
void SetPictureCopyOffForTesting(bool off);

void DestroyPictureCopy();

}  // namespace video
