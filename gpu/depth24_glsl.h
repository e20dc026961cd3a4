#pragma once
// 24-bit depth in a guest word's top 24 bits, as the resolve shader writes it and the shadow
// check reads it. 1.0 must store 0xFFFFFF: a plain unorm conversion would give 2^24.
namespace gpu {

inline constexpr const char* kDepth24Glsl = R"glsl(
uint packDepth24(float v) { return min(uint(clamp(v, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu); }
// The inverse, of a word whose top 24 bits hold the depth.
float unpackDepth24(uint word) { return float(word >> 8u) / 16777215.0; }
)glsl";

}  // namespace gpu
