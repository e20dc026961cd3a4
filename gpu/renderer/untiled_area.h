#pragma once
// The untiled area of draws with the window offset in use: each draw cut to its own guest
// viewport, so that its pass loads and stores only that part of the whole-surface target; in
// split screen each view is cut to its own and a second view restarts the pass. A target
// whose cut areas neither hold nor adjoin each other, or whose pass a cut draw would restart
// outside split screen, keeps the whole target from then on. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {

// Kept only while DFMNW_LOG_UNTILED_AREA is "1", for the frame end's "[untiled-area]" line.
struct UntiledAreaCounters {
  uint64_t cut = 0;
  uint64_t cutEmpty = 0;
  uint64_t wholeTarget = 0;  // codes 1-3
  uint64_t clippingOff = 0;
  uint64_t noViewportTransform = 0;
  uint64_t readPast = 0;
  uint64_t resolvesReadPast = 0;  // resolves that read past a target's cut draws
};
UntiledAreaCounters& UntiledCounts();

// Whether the cut applies this frame: mode 1 always, mode 2 in split screen or odd 120-frame
// windows, mode 0 only in split screen.
bool CutApplies(uint32_t mode, bool splitScreen, uint64_t frame);

// A resolve's host rectangle against what the target's cut draws drew this frame: reading past
// it makes the target keep the whole target from then on (outside split screen).
void CheckUntiledAreaRead(EdramTarget& target, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          uint32_t destination);

// The key of the "would restart its targets' pass" line over the present targets.
uint64_t RestartKey(EdramTarget* const targets[5]);

}  // namespace gpu::renderer
