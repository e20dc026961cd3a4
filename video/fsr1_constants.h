#pragma once
// FSR 1's host constants, as its shaders read them: four words of float (or packed half-float)
// bits per vector, pushed with the EASU and RCAS passes.

#include <cstdint>

namespace video {

// EASU's sixteen words for an input viewport of an input image scaled to the output size.
void FsrEasuCon(std::uint32_t con0[4], std::uint32_t con1[4], std::uint32_t con2[4], std::uint32_t con3[4],
                float inputViewportX, float inputViewportY, float inputSizeX, float inputSizeY, float outputSizeX,
                float outputSizeY);

// RCAS's four words for a sharpness in stops below full strength (0 is full; +infinity none).
void FsrRcasCon(std::uint32_t con[4], float sharpnessStops);

// A float's bits, and a pair of floats as two packed half floats (the first in the low half).
std::uint32_t FloatBits(float value);
std::uint32_t PackHalf2(float low, float high);

}  // namespace video
