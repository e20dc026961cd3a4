#pragma once
// The display gamma ramp as the command processor feeds it: the guest's gamma registers.

#include <cstdint>

namespace video {

// The command processor's write of gamma register `index` (0x1921-0x1930); the register file
// already holds `value`, and its guest mirror is written from the file after this returns.
void WriteGammaRegister(uint32_t index, uint32_t value);

// Tests only: called with each gamma register write as it arrives (null: none).
void SetGammaObserverForTesting(void (*observer)(uint32_t index, uint32_t value));

}  // namespace video
