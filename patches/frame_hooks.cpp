/*
 * Answers each hook with an empty body or a constant, ignoring the arguments and keeping no state,
 * so the calls need no order among themselves.
 */
#include "patches/frame_hooks.h"

namespace patches {

void OnSettingsLoaded() {}
void OnLanguageDefault(int) {}
bool FrameStatsHookOn() { return false; }
bool HighRateSwap() { return false; }
uint32_t HighRateSwapValue() { return 0; }
double HighRateSwapRate() { return 0.0; }
uint64_t HighRateSwapStamp() { return 0; }
void FrameStatsHook1() {}
void FrameStatsHook2() {}
void FrameStatsHook3(bool, double) {}
void PresentSlipHook() {}
void PresentChangeHook() {}
std::string SettingValueNote(double) { return std::string(); }

}  // namespace patches
