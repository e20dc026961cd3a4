#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/frame_slots.h"

namespace gpu::renderer {

void StoreOcclusionResults(FrameSlot&, uint32_t) {}
void ZpdEnd::Store() const {}

void MakeResolvePipelines() {}
void MakeComputePipelines() {}

}  // namespace gpu::renderer
