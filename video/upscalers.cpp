// Choosing the upscaler (see upscalers.h).

#include "video/upscalers.h"

#include <algorithm>
#include <cstdio>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace video {

// Decides which upscaler a frame uses and reports it on stderr when the answer changes.
// PickUpscaler makes the decision without side effects of its own beyond calling the RCAS source,
// SayUpscaler compares what was drawn with the caller's UpscalerLog, and ChooseUpscalerWith runs
// the two in turn. The log is the only state, and it belongs to the caller.
const char* UpscalerName(UpscalerKind kind) {
  switch (kind) {
    case UpscalerKind::kBilinear:
      return "bilinear";
    case UpscalerKind::kFsr1:
      return "FSR 1";
    case UpscalerKind::kBicubic:
      break;
  }
  return "bicubic";
}

float SharpeningShareOf(double setting) { return static_cast<float>(std::clamp(setting, 0.0, 1.0)); }
float SharpeningShare() { return SharpeningShareOf(settings::GetValue(settings::ids::kSharpening)); }

// The sizes are tested before the casts, since a negative int would turn into a huge unsigned one.
// 1280x720 to 1920x1080 passes; to 1280x720 or 1920x700 it doesn't.
bool Fsr1Enlarges(std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth, int outHeight) {
  if (srcWidth < 1 || srcHeight < 1 || outWidth < 1 || outHeight < 1) return false;
  const auto ow = static_cast<std::uint32_t>(outWidth), oh = static_cast<std::uint32_t>(outHeight);
  return ow >= srcWidth && oh >= srcHeight && (ow > srcWidth || oh > srcHeight);
}

UpscalerChoice PickUpscaler(int scaling, bool toneOn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                            int outHeight, RcasSource rcas) {
  UpscalerChoice choice;
  if (scaling == kScalingLinear) {
    choice.kind = UpscalerKind::kBilinear;
  } else if (scaling == kScalingFsr1 && Fsr1Enlarges(srcWidth, srcHeight, outWidth, outHeight) && rcas != nullptr) {
    // The source is called only once FSR 1 is wanted and the size fits, as it may have to build
    // pipelines. A null pipeline leaves the default, bicubic.
    choice.rcas = rcas(toneOn);
    if (choice.rcas != VK_NULL_HANDLE) choice.kind = UpscalerKind::kFsr1;
  }
  return choice;
}

UpscalerChoice ChooseUpscalerWith(UpscalerLog& log, int scaling, float sharpen, bool toneOn, std::uint32_t srcWidth,
                                  std::uint32_t srcHeight, int outWidth, int outHeight, RcasSource rcas) {
  const UpscalerChoice choice = PickUpscaler(scaling, toneOn, srcWidth, srcHeight, outWidth, outHeight, rcas);
  SayUpscaler(log, choice.kind, scaling, sharpen, srcWidth, srcHeight, outWidth, outHeight);
  return choice;
}

void SayUpscaler(UpscalerLog& log, UpscalerKind drawn, int scaling, float sharpen, std::uint32_t srcWidth,
                 std::uint32_t srcHeight, int outWidth, int outHeight) {
  // Scaling and sharpening aren't compared, so changing only those prints no new line.
  const bool same = log.said && log.kind == drawn && log.srcWidth == srcWidth && log.srcHeight == srcHeight &&
                    log.outWidth == outWidth && log.outHeight == outHeight;
  if (same) return;
  const bool enlarges = Fsr1Enlarges(srcWidth, srcHeight, outWidth, outHeight);
  log.said = true;
  log.kind = drawn;
  log.srcWidth = srcWidth;
  log.srcHeight = srcHeight;
  log.outWidth = outWidth;
  log.outHeight = outHeight;
  // The log is updated before this limit, so it still follows the frames after the last line is
  // printed.
  if (log.lines >= kUpscalingLines) return;
  ++log.lines;
  char suffix[64] = "";
  if (drawn == UpscalerKind::kFsr1) {
    std::snprintf(suffix, sizeof suffix, " (RCAS at %.2f of its strength)", sharpen);
  } else if (scaling == kScalingFsr1) {
    std::snprintf(suffix, sizeof suffix, "%s", enlarges ? " (FSR 1 unavailable)" : " (FSR 1 only enlarges)");
  }
  std::fprintf(stderr, "[video] upscaling: %s, %ux%u -> %dx%d%s\n", UpscalerName(drawn), srcWidth, srcHeight,
               outWidth, outHeight, suffix);
}

}  // namespace video
