// Choosing the upscaler (see upscalers.h).

#include "video/upscalers.h"

#include <algorithm>
#include <cstdio>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace video {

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

bool Fsr1Enlarges(std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth, int outHeight) {
  if (srcWidth < 1 || srcHeight < 1 || outWidth < 1 || outHeight < 1) return false;
  const auto ow = static_cast<std::uint32_t>(outWidth), oh = static_cast<std::uint32_t>(outHeight);
  return ow >= srcWidth && oh >= srcHeight && (ow > srcWidth || oh > srcHeight);
}

UpscalerChoice ChooseUpscalerWith(UpscalerLog& log, int scaling, float sharpen, bool toneOn, std::uint32_t srcWidth,
                                  std::uint32_t srcHeight, int outWidth, int outHeight, RcasSource rcas) {
  UpscalerChoice choice;
  const bool enlarges = Fsr1Enlarges(srcWidth, srcHeight, outWidth, outHeight);
  if (scaling == kScalingLinear) {
    choice.kind = UpscalerKind::kBilinear;
  } else if (scaling == kScalingFsr1 && enlarges && rcas != nullptr) {
    choice.rcas = rcas(toneOn);
    if (choice.rcas != VK_NULL_HANDLE) choice.kind = UpscalerKind::kFsr1;
  }

  const bool same = log.said && log.kind == choice.kind && log.srcWidth == srcWidth && log.srcHeight == srcHeight &&
                    log.outWidth == outWidth && log.outHeight == outHeight;
  if (same) return choice;
  log.said = true;
  log.kind = choice.kind;
  log.srcWidth = srcWidth;
  log.srcHeight = srcHeight;
  log.outWidth = outWidth;
  log.outHeight = outHeight;
  if (log.lines >= kUpscalingLines) return choice;
  ++log.lines;
  char suffix[64] = "";
  if (choice.kind == UpscalerKind::kFsr1) {
    std::snprintf(suffix, sizeof suffix, " (RCAS at %.2f of its strength)", sharpen);
  } else if (scaling == kScalingFsr1) {
    std::snprintf(suffix, sizeof suffix, "%s", enlarges ? " (FSR 1 unavailable)" : " (FSR 1 only enlarges)");
  }
  std::fprintf(stderr, "[video] upscaling: %s, %ux%u -> %dx%d%s\n", UpscalerName(choice.kind), srcWidth, srcHeight,
               outWidth, outHeight, suffix);
  return choice;
}

}  // namespace video
