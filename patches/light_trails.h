#pragma once
// Light trails: each car draws its nitrous trail from a ring of its last three entries, which
// at 60 fps spans half the console's 30 fps length. Whenever the game copies a car's newest
// entry into its ring (0x8216DB60 called from 0x825AA7C8), the two older slots are filled with
// the car's state 33.3 and 66.7 ms of game time ago, from a short history per car. Every other
// call of the copy routine, or DFMNW_LIGHT_TRAILS=0, runs only the game's copy.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace patches {

// The one call of the copy routine that writes a car's ring.
inline constexpr uint32_t kTrailRingCaller = 0x825AA7C8;
// The car record: three 64-byte entries, three points of three floats 16 bytes apart, the
// ring's 16-bit index and size.
inline constexpr uint32_t kTrailEntries = 0x240;
inline constexpr uint32_t kTrailPoints = 0x300;
inline constexpr uint32_t kTrailRingIndex = 0x330;
inline constexpr uint32_t kTrailRingSize = 0x332;
// The caller's frame holds the car's point at r1 + 96, 100 and 104.
inline constexpr uint32_t kTrailFramePoint = 96;
inline constexpr uint32_t kTrailEntryBytes = 64;

// The replacement of 0x8216DB60: r3 the destination, r4 the new entry, r30 the car record.
void KeepTrailLength(PPCContext& ctx, uint8_t* base);

// Applies DFMNW_LIGHT_TRAILS as start-up does (printing the off line) and forgets every
// history and one-time line.
void ApplyTrailSwitch(const char* value);
// Tests give the game time in ms; null restores the given game time.
void SetTrailGameTimeForTesting(double (*now_ms)());

}  // namespace patches
