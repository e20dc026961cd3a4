#pragma once
// The GLSL texts of the post-processing chain: the full-screen triangle, the anti-aliasing
// compute pass and the two scale fragment shaders (bilinear or bicubic with a clamped
// sharpening, 9 or 7 fetches) and
// the 1:1 texel fetch that stands in for them where they give the texel back. All read the band filter's spans as band_filter.h gives them.

namespace video {

extern const char* const kFullscreenVs;
extern const char* const kAaCs;
extern const char* const kScaleFs;
extern const char* const kFastScaleFs;
// The picture at 1:1: each pixel's own texel (picture_copy.h).
extern const char* const kPictureCopyFs;

}  // namespace video
