#pragma once
// The scenes' GPU time split by stage, from the program's "[gpu-time]" lines (DFMNW_GPU_TIMING=1):
// averages of the windows after the first, and the row the scenes' bench prints for them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace scene_pass_times {

struct PassTimes {
  // A frame: the renderer's stages and its whole executing time.
  double untile = 0, resolves = 0, passes = 0, other = 0, executing = 0;
  // A presented frame, -1 where no line had them: anti-aliasing, upscaling, the UI, the rest
  // (the HDR composite), the whole chain.
  double aa = 0, upscaling = 0, ui = 0, composite = 0, chain = 0;
  int windows = 0;
};

inline PassTimes ReadPassTimes(const std::string& log) {
  PassTimes t;
  int seen = 0, presented = 0;
  for (size_t at = log.find("[gpu-time] "); at != std::string::npos; at = log.find("[gpu-time] ", at + 1)) {
    double untile, resolves, passes, other, executing;
    if (std::sscanf(log.c_str() + at,
                    "[gpu-time] per frame: untile %lf ms, resolves %lf ms, passes %lf ms, other %lf ms (executing %lf ms)",
                    &untile, &resolves, &passes, &other, &executing) != 5 ||
        seen++ == 0)
      continue;
    t.untile += untile, t.resolves += resolves, t.passes += passes, t.other += other, t.executing += executing;
    ++t.windows;
    const size_t end = log.find('\n', at);
    const size_t post = log.find(" | per presented frame: ", at);
    double aa, upscaling, ui, composite, chain;
    if (post < end && std::sscanf(log.c_str() + post,
                                  " | per presented frame: AA %lf ms, upscaling %lf ms, UI %lf ms, composite %lf ms "
                                  "(post-processing %lf ms)",
                                  &aa, &upscaling, &ui, &composite, &chain) == 5) {
      t.aa += aa, t.upscaling += upscaling, t.ui += ui, t.composite += composite, t.chain += chain;
      ++presented;
    }
  }
  if (t.windows != 0)
    for (double* v : {&t.untile, &t.resolves, &t.passes, &t.other, &t.executing}) *v /= t.windows;
  for (double* v : {&t.aa, &t.upscaling, &t.ui, &t.composite, &t.chain}) *v = presented == 0 ? -1 : *v / presented;
  return t;
}

// "    GPU by stage, a frame: ..." with a newline, or a line saying there were none.
inline std::string PassTimesRow(const PassTimes& t) {
  char text[512];
  if (t.windows == 0) return "    GPU by stage: no [gpu-time] lines after the first\n";
  int n = std::snprintf(text, sizeof text,
                        "    GPU by stage, a frame: untile %.2f ms, resolves %.2f ms, passes %.2f ms, other %.2f ms "
                        "(executing %.2f ms)",
                        t.untile, t.resolves, t.passes, t.other, t.executing);
  if (t.chain >= 0)
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                  "; a presented frame: AA %.2f ms, upscaling %.2f ms, UI %.2f ms, composite %.2f ms "
                  "(post-processing %.2f ms)",
                  t.aa, t.upscaling, t.ui, t.composite, t.chain);
  return std::string(text) + "\n";
}

}  // namespace scene_pass_times
