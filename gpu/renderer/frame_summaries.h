#pragma once
// The frame end's summaries: every 120th frame the "[barrier]", "[shadow]", "[untiled-area]"
// and "[cpcache]" lines, each figure the growth of a cumulative counter since the line was last
// printed divided by 120, and the per-frame "[upload]" summary line. Each line is a function of
// plain records (the counters then and now), so tests compare it with a golden string.
// "dfmnw-cp" only.

#include <cstdint>
#include <map>
#include <string>

#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/untiled_area.h"

namespace gpu::renderer {

inline constexpr uint64_t kSummaryFrames = 120;

// "[barrier] level %u per frame: ..." over a window run at `level`.
std::string BarrierLine(uint32_t level, const PassCounters& base, const PassCounters& now);

// "[shadow] ...": the mode text from the option and the frame, the per-frame counts of
// deferred shadow resolves and, with verification on, the totals so far.
std::string ShadowLine(uint64_t frame, uint32_t deferMode, bool verify, const ShadowResolveCounts& base,
                       const ShadowResolveCounts& now);

// "[untiled-area] ...", its mode text from DFMNW_UNTILED_AREA's mode and the frame.
struct UntiledAreaFigures {
  UntiledAreaCounters area;
  PassCounters passes;
};
std::string UntiledAreaLine(uint64_t frame, uint32_t mode, const UntiledAreaFigures& base,
                            const UntiledAreaFigures& now);

// "[cpcache] textures: ..." from the texture-slot cache's and the microcode cache's counters.
struct CacheFigures {
  TextureSlotCacheCounts textures;
  uint64_t shaderLoads = 0;
  uint64_t shadersByAddress = 0;
  uint64_t shaderBytesCompared = 0;
  uint64_t shaderMismatches = 0;
};
std::string CpCacheLine(const CacheFigures& base, const CacheFigures& now);

// "[upload] frame %llu summary: ..." with the path and writer counts in name order.
struct UploadFrameCounts {
  uint32_t uploads = 0;
  uint64_t bytes = 0;
  uint32_t endingPass = 0;
  uint32_t resolves = 0;
  uint32_t fusedResolves = 0;
  const std::map<std::string, uint32_t>* paths = nullptr;
  const std::map<std::string, uint32_t>* writers = nullptr;
};
std::string UploadSummaryLine(uint64_t frame, const UploadFrameCounts& counts);

// The frame end's steps: "[barrier]" (before the level alternates), then "[shadow]" and
// "[untiled-area]", then "[cpcache]"; each prints when it is on and takes its new base.
void BarrierSummary(uint64_t frame);
void FrameEndSummaries(uint64_t frame);
void CpCacheSummary(uint64_t frame);

}  // namespace gpu::renderer
