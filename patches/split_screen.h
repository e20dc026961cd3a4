#pragma once
// The split-screen switch: whether split screen is allowed (DFMNW_SPLIT_SCREEN not beginning
// with "0", read before main) and whether the game has it on, for input and the renderer.

#include <cstdint>

namespace patches {

// The game's split-screen byte, non-zero while it runs split screen.
inline constexpr uint32_t kSplitScreenByte = 0x82C64320;

bool IsSplitScreenAllowed();
// Allowed, guest memory mapped and the game's byte set.
bool IsSplitScreenOn();
// The same against a given guest base; false for a null base.
bool IsSplitScreenOnAt(const uint8_t* base);

}  // namespace patches
