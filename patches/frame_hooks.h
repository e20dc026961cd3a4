#pragma once
// Hooks that start-up, the settings menu, the command processor, the VdSwap packet writer and
// the present thread call into the patches. All are constant in this build: nothing calls
// back into the game, no swap carries a high-rate word and the frame statistics are off.

#include <cstdint>
#include <string>

namespace patches {

// main, right after settings::Load.
void OnSettingsLoaded();
// main, after the language is given its Spanish device default (the value, 4).
void OnLanguageDefault(int language);
// The per-frame statistics hooks are on: false.
bool FrameStatsHookOn();
// The VdSwap packet writer: no "HFRB" word, value 0, no "HFRR" rate, no 64-bit stamp.
bool HighRateSwap();
uint32_t HighRateSwapValue();
double HighRateSwapRate();
uint64_t HighRateSwapStamp();
// The command processor's frame statistics.
void FrameStatsHook1();
void FrameStatsHook2();
void FrameStatsHook3(bool flag, double ms);
// The present thread: a present more than half a refresh off its grid; a new swapchain.
void PresentSlipHook();
void PresentChangeHook();
// The settings menu's note for a value: empty.
std::string SettingValueNote(double value);

}  // namespace patches
