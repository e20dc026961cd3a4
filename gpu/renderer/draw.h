#pragma once
// One guest draw packet turned into Vulkan commands in the open command buffer: the refusals
// (each told once), the targets and the pass merge, the primitive conversion, the pipeline,
// the ring copies of constants and indices, the area and viewport, the pass, the state with
// its redundancy filter, the recorded draw and the pacing of submissions. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/pipelines.h"

namespace gpu::renderer {

struct EdramTarget;
struct Shader;

// Only "dfmnw-cp" writes them.
struct DrawCounters {
  uint64_t draws = 0;  // every call that passes the mode
  uint64_t skipped = 0;
  uint64_t windowOffsetDrops = 0;
  uint64_t counted = 0;  // occlusion-counted draws
  uint64_t paced = 0;    // draws that reached the submission pacing
  uint64_t narrowed = 0;       // vertex ranges cut to the draw's vertices
  uint64_t snapshotBytes = 0;  // vertex snapshots copied into the ring
};
DrawCounters& DrawCounts();

// The once-only message keys of the refusals.
inline constexpr uint64_t kSkipNoShaders = 1;
inline constexpr uint64_t kSkipTranslation = 2;
inline constexpr uint64_t kSkipImmediate = 3;
inline constexpr uint64_t kSkipZeroPitch = 4;
inline constexpr uint64_t kSkipPipeline = 5;

// Draw with a device, after the test stand-in was asked.
void DrawBody(uint32_t initiator, uint32_t indexBase, uint32_t indexSize);

// The key a draw's targets and state give (the key is zeroed first).
struct KeyInputs {
  const Shader* vertex = nullptr;
  const Shader* pixel = nullptr;
  uint32_t topology = 0;
  bool triangles = false;
  bool rectangleList = false;
  bool restart = false;
  EdramTarget* const* targets = nullptr;  // five: colour 0-3, depth
  uint32_t attachMask = 0;
  bool depthAttached = false;
  uint32_t writeMask = 0;
  bool depthOnly = false;  // EDRAM mode 5
  bool depthOnlyPs = false;
};
PipelineKey MakePipelineKey(const uint32_t* registers, const KeyInputs& in);

// A copy-mode draw: the resolve of the EDRAM rectangle into guest memory.
void Resolve();

// Whether a Z-pass-done bracket is open for the draw to be counted in.
bool ZpdBracketOpen();

}  // namespace gpu::renderer
