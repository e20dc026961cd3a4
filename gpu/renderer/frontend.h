#pragma once
// Front-end draws in a narrowed view. When the game patches narrow the game's view into a
// 16:9 band of a wider (or taller) screen, the front end's draws (recognised by their
// transform in c0-c3 and vertex fetch constant 95) are measured: full-width quads are widened,
// full-screen layers widened or covered, and what strays outside the band's rows is clipped
// to them. The edge-bar matching picks the bars and fills around the picture; the fills are
// recorded after the draw. Only `posScale`, the host scissor and the fills change.
// "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/renderer/edge_bars.h"
#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {

struct Shader;
struct EdramTarget;
struct DrawConstants;

// What the draw hands the front-end step.
struct FrontEndDraw {
  uint32_t type = 0;   // guest primitive type
  uint32_t count = 0;  // guest vertex count
  bool counted = false;
  const uint32_t* registers = nullptr;
  const Shader* vertex = nullptr;
  const Shader* pixel = nullptr;
  int32_t hostWidth = 0, hostHeight = 0;
  float renderScale[2] = {1, 1};
  IndexSource source;
  uint64_t frame = 0;
};

// The cover state: a kind (3 black frame, 4 backdrop, 5 and 6 stretched, others a bar fill),
// the rectangles in host pixels and the replacement `posScale`.
struct FrontEndCover {
  uint8_t kind = kEdgeNone;
  uint32_t count = 0;
  int32_t rects[kMostFillRects][4] = {};
  float posScale[4] = {};
};

// What the step did, for the draw's own lines.
struct FrontEndResult {
  bool drawn = true;  // false: row-clipped with no rows left
  bool frontEnd = false;
  bool widened = false, yWidened = false, covered = false, rowClipped = false;
};

// The step after the push constants are filled: may change posScale and the scissor and fill
// the cover state.
FrontEndResult ApplyFrontEnd(const FrontEndDraw& draw, float posScale[4], HostBox& scissor, FrontEndCover& cover);

// The fills after the draw is recorded: a backdrop's clear to opaque black on the colour
// targets the draw writes, or the draw repeated with the cover's posScale in each rectangle.
struct CoverFillDraw {
  EdramTarget* const* colour = nullptr;  // four slots
  uint32_t writeMask = 0;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  bool indexed = false;
  uint32_t vertexCount = 0;
};
void RecordCoverFills(const FrontEndCover& cover, const DrawConstants& push, const CoverFillDraw& draw);

// DFMNW_BAR_FILL not beginning with "0", read at first use.
bool BarFillOn();
// DFMNW_LOG_FRONTEND set to anything, read at first use.
bool FrontendLogOn();
// Forgets the log's line count and candidates.
void ResetFrontendLogForTesting();

}  // namespace gpu::renderer
