#pragma once
// The upscaler A/B test (DFMNW_UPSCALE_AB=1): where FSR 1 is chosen, frames alternate FSR 1 and
// bicubic, and the chain's GPU time of each kind is reported every 600 measured frames. The
// chain draws and its timestamps feed the totals; main-loop thread.

#include <cstdint>
#include <string>

namespace video {

struct UpscaleAbTotals {
  // Indexed 0 bilinear, 1 bicubic, 2 FSR 1.
  std::uint64_t frames[3] = {};
  std::uint64_t chainNs[3] = {};
  std::uint64_t aaNs[3] = {};
  std::uint64_t fsrChoices = 0;  // alternates FSR 1 and bicubic
};

// DFMNW_UPSCALE_AB is "1", read once.
bool UpscaleAbOn();
UpscaleAbTotals& UpscaleAbState();

// The kind to draw when the chooser picked FSR 1: FSR 1 on even turns, bicubic on odd ones.
int AlternateFsr1(UpscaleAbTotals& totals);

// Adds a measured frame; every 600 frames returns the report line (and resets the totals),
// else an empty text.
std::string AddUpscaleAbFrame(UpscaleAbTotals& totals, int kind, std::uint64_t chainNs, std::uint64_t aaNs);

}  // namespace video
