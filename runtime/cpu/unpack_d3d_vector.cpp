#include <cstdint>

#include "runtime/cpu/guest_code.h"

namespace {

constexpr uint32_t kOne = 0x3F800000;    // 1.0
constexpr uint32_t kThree = 0x40400000;  // 3.0
constexpr uint32_t kQuietNaN = 0x7FC00000;

// 3.0 plus a signed field of `bits` bits (3.0 + value × 2^-22); the field's most negative
// value gives the quiet NaN.
uint32_t ThreePlus(uint32_t field, int bits) {
  uint32_t mask = (1u << bits) - 1;
  field &= mask;
  uint32_t sign = 1u << (bits - 1);
  if (field == sign) return kQuietNaN;
  int32_t value = static_cast<int32_t>(field ^ sign) - static_cast<int32_t>(sign);
  return kThree + static_cast<uint32_t>(value);
}

// A half float to single precision, exactly; NaNs keep their mantissa (shifted up by 13).
uint32_t HalfToFloatBits(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  if (exponent == 0) {
    if (mantissa == 0) return sign;
    // Subnormal: normalise so that the leading 1 moves to bit 10.
    int shift = 0;
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    mantissa &= 0x3FF;
    return sign | static_cast<uint32_t>(127 - 15 + 1 - shift) << 23 | mantissa << 13;
  }
  if (exponent == 31) return sign | 0x7F800000 | mantissa << 13;
  return sign | (exponent + 127 - 15) << 23 | mantissa << 13;
}

}  // namespace

void UnpackD3DVector(PPCVRegister& dst, const PPCVRegister& src, uint32_t type) {
  // Guest element i is host element 3 - i.
  const uint32_t e3 = src.u32[0];
  const uint32_t e2 = src.u32[1];
  uint32_t out[4];
  switch (type) {
    case 0:  // A8R8G8B8
      out[0] = kOne + ((e3 >> 16) & 0xFF);
      out[1] = kOne + ((e3 >> 8) & 0xFF);
      out[2] = kOne + (e3 & 0xFF);
      out[3] = kOne + (e3 >> 24);
      break;
    case 1:  // two signed 16-bit values
      out[0] = ThreePlus(e3 >> 16, 16);
      out[1] = ThreePlus(e3, 16);
      out[2] = 0;
      out[3] = kOne;
      break;
    case 2:  // 2_10_10_10
      out[0] = ThreePlus(e3, 10);
      out[1] = ThreePlus(e3 >> 10, 10);
      out[2] = ThreePlus(e3 >> 20, 10);
      out[3] = kOne + (e3 >> 30);
      break;
    case 3:  // two half floats
      out[0] = HalfToFloatBits(static_cast<uint16_t>(e3 >> 16));
      out[1] = HalfToFloatBits(static_cast<uint16_t>(e3));
      out[2] = 0;
      out[3] = kOne;
      break;
    case 4:  // four signed 16-bit values
      out[0] = ThreePlus(e2 >> 16, 16);
      out[1] = ThreePlus(e2, 16);
      out[2] = ThreePlus(e3 >> 16, 16);
      out[3] = ThreePlus(e3, 16);
      break;
    case 5:  // four half floats
      out[0] = HalfToFloatBits(static_cast<uint16_t>(e2 >> 16));
      out[1] = HalfToFloatBits(static_cast<uint16_t>(e2));
      out[2] = HalfToFloatBits(static_cast<uint16_t>(e3 >> 16));
      out[3] = HalfToFloatBits(static_cast<uint16_t>(e3));
      break;
    default:  // the recompiler emits only 0 to 5
      return;
  }
  for (int i = 0; i < 4; ++i) dst.u32[3 - i] = out[i];
}
