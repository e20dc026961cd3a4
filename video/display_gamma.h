#pragma once
// The display gamma ramp the game sets for the console's TV output. The command processor
// feeds every write of the display controller's lookup-table registers (0x1921-0x1930) to
// WriteGammaRegister; the 256-entry table is rebuilt from them on that thread alone, and each
// complete new ramp is taken (copied under the gamma mutex) for the tone stage to read on the
// main thread. A piecewise-linear ramp (DC_LUT_PWL_DATA) is only counted.

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace video {

// 256 entries of red, green and blue 10-bit levels (0..1023).
using GammaRamp = std::array<std::array<std::uint16_t, 3>, 256>;
static_assert(sizeof(GammaRamp) == 1536);

struct DisplayGammaLut {
  GammaRamp table{};
  std::bitset<256> written;  // entries written since the last complete ramp
  std::uint32_t index = 0;
  std::uint32_t component = 0;  // of a sequential write: 0 red, 1 green, 2 blue
  bool componentWritten[3] = {false, false, false};
  std::uint32_t writeEnable = 0;  // bit 2 red, bit 1 green, bit 0 blue
  std::uint32_t modeBit = 0;      // 1: table writes are ignored
  std::uint32_t control = 0;      // register 0x1930 as written
  std::uint32_t pwlWrites = 0;

  // One register write; true when it completed a ramp.
  bool Write(std::uint32_t reg, std::uint32_t value);
};

// The command processor's write of gamma register `reg` (0x1921-0x1930); the register file
// already holds `value`, and its guest mirror is written from the file after this returns.
void WriteGammaRegister(std::uint32_t reg, std::uint32_t value);

// Ramps taken so far (0: none yet); read without the lock.
std::uint64_t GammaRampCount();
// The taken ramp and the count read under the same lock.
std::uint64_t CopyGammaRamp(GammaRamp& out);

// "r=g=b: 8->8.0 ... 255->255.0 (identity)" or the "r/g/b:" form with three levels an entry.
std::string DescribeGammaRamp(const GammaRamp& ramp);

// Tests only: called with each gamma register write as it arrives (null: none).
void SetGammaObserverForTesting(void (*observer)(std::uint32_t reg, std::uint32_t value));
// Tests only: the program's table and taken ramp back to their start, the PWL line unsaid.
void ResetDisplayGammaForTesting();

}  // namespace video
