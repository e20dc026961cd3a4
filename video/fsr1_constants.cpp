// FSR 1's host constants (see fsr1_constants.h).

#include "video/fsr1_constants.h"

#include <immintrin.h>

#include <bit>
#include <cmath>

namespace video {

std::uint32_t FloatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint32_t PackHalf2(float low, float high) {
  const __m128i halves = _mm_cvtps_ph(_mm_setr_ps(low, high, 0, 0), _MM_FROUND_TO_NEAREST_INT);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(halves));
}

void FsrEasuCon(std::uint32_t con0[4], std::uint32_t con1[4], std::uint32_t con2[4], std::uint32_t con3[4],
                float inputViewportX, float inputViewportY, float inputSizeX, float inputSizeY, float outputSizeX,
                float outputSizeY) {
  // The output pixel's centre mapped into the input, and the input texel's steps to the
  // twelve taps of its neighbourhood.
  con0[0] = FloatBits(inputViewportX / outputSizeX);
  con0[1] = FloatBits(inputViewportY / outputSizeY);
  con0[2] = FloatBits(0.5f * inputViewportX / outputSizeX - 0.5f);
  con0[3] = FloatBits(0.5f * inputViewportY / outputSizeY - 0.5f);
  con1[0] = FloatBits(1.0f / inputSizeX);
  con1[1] = FloatBits(1.0f / inputSizeY);
  con1[2] = FloatBits(1.0f / inputSizeX);
  con1[3] = FloatBits(-1.0f / inputSizeY);
  con2[0] = FloatBits(-1.0f / inputSizeX);
  con2[1] = FloatBits(2.0f / inputSizeY);
  con2[2] = FloatBits(1.0f / inputSizeX);
  con2[3] = FloatBits(2.0f / inputSizeY);
  con3[0] = FloatBits(0.0f);
  con3[1] = FloatBits(4.0f / inputSizeY);
  con3[2] = FloatBits(0.0f);
  con3[3] = FloatBits(0.0f);
}

void FsrRcasCon(std::uint32_t con[4], float sharpnessStops) {
  // Stops to a linear scale: +infinity gives 0, which the RCAS pass takes as "pass through".
  const float sharpness = std::exp2(-sharpnessStops);
  con[0] = FloatBits(sharpness);
  con[1] = PackHalf2(sharpness, sharpness);
  con[2] = 0;
  con[3] = 0;
}

}  // namespace video
