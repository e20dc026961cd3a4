#pragma once
// The fence wait: the game polls 0x826E0088 until its GPU fence counter reaches the value it
// issued. Each poll first waits out a suspension (so the loop neither spins nor runs while
// the game is suspended), is noted in the back-off statistics and, with DFMNW_LOG_D3D_WAIT
// set, counts towards a "[d3dwait]" line once a second; then the game's own poll runs.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace patches {

// The device record's fields the log line follows: the counter's address and the issued value.
inline constexpr uint32_t kFenceCounterPointer = 0x2A10;
inline constexpr uint32_t kFenceIssued = 0x2A1C;

// The replacement of 0x826E0088: r3 the game's device record, lr the caller.
void WaitD3DFence(PPCContext& ctx, uint8_t* base);
// The back-off step between polls (counted; the sleeping back-off is off).
void BackOffD3DWait();

// What the "[d3dwait]" line shows of the game's chain: C = the word at X + 0x2A10 (X the
// word at the device record), the word at C, the issued word at X + 0x2A1C and the last seen
// word at the record + 8. A zero pointer, or a word that would run past the end of the 4 GB
// space, is not followed: what can't be read is 0.
struct FenceChain {
  uint32_t counter_at = 0;
  uint32_t counter = 0;
  uint32_t issued = 0;
  uint32_t last_seen = 0;
};
FenceChain ReadFenceChain(uint8_t* base, uint32_t device);

// Tests turn the log on or off and give it a clock (host monotonic ns); null restores it.
void SetFenceLogForTesting(bool on, int64_t (*now_ns)());

}  // namespace patches
