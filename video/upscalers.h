#pragma once
// The upscaler each frame draws with: bilinear, bicubic or FSR 1 (EASU and RCAS), chosen from
// the Upscaling setting, the picture's size and the size it fills, with its "[video]
// upscaling" line; and the Sharpening share. FSR 1 only enlarges, and falls back to bicubic
// whenever its pipelines can't be had. Main thread.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace video {

enum class UpscalerKind : std::uint8_t { kBilinear = 0, kBicubic = 1, kFsr1 = 2 };
// "bilinear", "bicubic", "FSR 1".
const char* UpscalerName(UpscalerKind kind);

// The Upscaling setting's values.
inline constexpr int kScalingBicubic = 0;
inline constexpr int kScalingLinear = 1;
inline constexpr int kScalingFsr1 = 2;

// The Sharpening setting clamped to 0..1.
float SharpeningShare();
float SharpeningShareOf(double setting);

// Every size at least 1, the output at least the picture's on both axes and larger on one.
bool Fsr1Enlarges(std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth, int outHeight);

struct UpscalerChoice {
  UpscalerKind kind = UpscalerKind::kBicubic;
  VkPipeline rcas = VK_NULL_HANDLE;  // for FSR 1
};

// What the upscaling line last said, and how many lines it printed (32 at most a run).
struct UpscalerLog {
  bool said = false;
  UpscalerKind kind = UpscalerKind::kBicubic;
  std::uint32_t srcWidth = 0, srcHeight = 0;
  int outWidth = 0, outHeight = 0;
  int lines = 0;
};
inline constexpr int kUpscalingLines = 32;

// FSR 1's RCAS pipeline for the tone flag; null when FSR 1 can't be had.
using RcasSource = VkPipeline (*)(bool toneOn);

// The choice from these inputs; says nothing.
UpscalerChoice PickUpscaler(int scaling, bool toneOn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                            int outHeight, RcasSource rcas);
// The upscaling line for what a frame draws, when it differs from the last: `drawn` is
// bicubic where FSR 1 was picked but its EASU pass couldn't run.
void SayUpscaler(UpscalerLog& log, UpscalerKind drawn, int scaling, float sharpen, std::uint32_t srcWidth,
                 std::uint32_t srcHeight, int outWidth, int outHeight);
// The choice from these inputs, with its line when it differs from the last.
UpscalerChoice ChooseUpscalerWith(UpscalerLog& log, int scaling, float sharpen, bool toneOn, std::uint32_t srcWidth,
                                  std::uint32_t srcHeight, int outWidth, int outHeight, RcasSource rcas);
// The choice from the settings in force, building FSR 1 on its first wanted frame; the frame
// says what it drew with SayDrawnUpscaler once its EASU pass is recorded or failed.
UpscalerChoice ChooseUpscaler(bool toneOn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                              int outHeight);
void SayDrawnUpscaler(UpscalerKind drawn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                      int outHeight);

}  // namespace video
