#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

void StoreOcclusionResults(FrameSlot&, uint32_t) {}
void ZpdEnd::Store() const {}

void MakeResolvePipelines() {}
void MakeComputePipelines() {}

// Zeros until the frame statistics keep the figures SetFrameTimes hands over.
FrameTimes GetFrameTimes() { return {}; }

}  // namespace gpu::renderer
