#include "gpu/renderer/stand_ins.h"

#include "gpu/renderer/frame_slots.h"

namespace gpu::renderer {

bool PassOpen() { return false; }
void EndPass() {}
void StoreOcclusionResults(FrameSlot&, uint32_t) {}
void ZpdEnd::Store() const {}

void ChooseRenderScale() {}
void StartImageMemoryThread() {}
void MakePlaceholderImages() {}
void MakeResolvePipelines() {}
void MakeComputePipelines() {}

}  // namespace gpu::renderer
