// The game's display gamma register writes, as the command processor passes them on: any run
// of (register, value) pairs. The table's index never leaves it, a reported ramp had every
// entry written, and taking and copying ramps stays consistent.
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video/display_gamma.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  video::DisplayGammaLut lut;
  std::bitset<256> seen;
  for (std::size_t at = 0; at + 5 <= size; at += 5) {
    // One byte picks the register of the block (0x1921-0x1930), four give the value.
    const std::uint32_t reg = 0x1921 + data[at] % 16;
    std::uint32_t value;
    std::memcpy(&value, data + at + 1, 4);
    const std::uint32_t index = lut.index;
    const bool complete = lut.Write(reg, value);
    if (lut.index > 255 || lut.component > 2) std::abort();
    if (lut.written.test(index) || complete) seen.set(index);
    if (complete) {
      if (!lut.written.none() || !seen.all()) std::abort();
      seen.reset();
    }
    video::WriteGammaRegister(reg, value);
  }
  video::GammaRamp copy;
  if (video::CopyGammaRamp(copy) != video::GammaRampCount()) std::abort();
  video::ResetDisplayGammaForTesting();
  return 0;
}
