#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/frame_slots.h"

namespace gpu::renderer {

void StoreOcclusionResults(FrameSlot&, uint32_t) {}
void ZpdEnd::Store() const {}

void LoadPipelineCache() {}
void MakeResolvePipelines() {}
void MakeComputePipelines() {}
void SetUpBlackCheck() {}

}  // namespace gpu::renderer
