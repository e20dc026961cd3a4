#pragma once
// The one-frame logs the frame end switches: the draw log ("[draws] frame N", then Draw logs
// every draw of the next frame, DFMNW_LOG_DRAWS seconds after the first frame end, once a run)
// and the pass profile (DFMNW_PASS_PROFILE: the passes of the frame after that frame end are
// timed and printed at the next). "dfmnw-cp" only.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer/passes.h"

namespace gpu::renderer {

struct DrawLogState {
  double startS = -1;  // DFMNW_LOG_DRAWS; negative: off
  bool started = false;
  int64_t firstFrameEndNs = 0;
  bool done = false;
  bool thisFrame = false;  // read by Draw
};
DrawLogState& DrawLog();

// Step 14's draw-log part at `nowNs`; the "[draws] frame" line when the log starts, else empty.
std::string DrawLogAtFrameEnd(DrawLogState& log, uint64_t frame, int64_t nowNs);

// The profile's lines from each entry's begin and end timestamps (two a pass, in ticks).
std::string ProfileLines(int32_t frame, const std::vector<PassProfileEntry>& entries,
                         const std::vector<uint64_t>& timestamps, double periodNs);

// Step 14 of the frame end.
void DrawLogFrameEnd(uint64_t frame);

}  // namespace gpu::renderer
