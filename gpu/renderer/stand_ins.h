#pragma once
// What the renderer's later parts will do here, answered as they would before they exist: no
// pass ever opens, no slot holds occlusion segments or Z-pass ENDs, and set-up's steps of
// those parts do nothing and print nothing. A copy-mode draw resolves nothing, no draw is
// occlusion-counted, and the untiled area never applies (the whole target, "not applied"). Each is replaced in place by the part that
// builds it.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/render_scale.h"

namespace gpu::renderer {

struct FrameSlot;

// Whether a dynamic-rendering pass is open in the open command buffer.
bool PassOpen();
// Ends the open pass, if any, with its closing barrier and job event.
void EndPass();
// Stores the results of the slot's occlusion segments into the segment result ring.
void StoreOcclusionResults(FrameSlot& slot, uint32_t slotIndex);

// Set-up's steps of the images, shaders, guest-memory and first-pictures parts.
void ChooseRenderScale();       // the render scale and its two lines
void StartImageMemoryThread();  // "dfmnw-memory", with the image pool on
void MakePlaceholderImages();   // the white images and the storage image, recorded
void MakeResolvePipelines();    // the resolve layouts and the 1x pipelines

// The scaled-resolve memory: none until it exists, so every capture reads guest memory at
// 1x. A page is current when its slot's copy is what the guest wrote last.
struct ScaledResolveMemory {
  RenderScale scale;
  VkDescriptorBufferInfo pool{};
  VkDescriptorBufferInfo table{};
  uint32_t slotWords = 0;
};
const ScaledResolveMemory* ScaledMemory();
// Records a range whose resolves should keep their scaled copies until `frame`.
void WantScaledCopy(uint32_t base, uint32_t size, uint64_t frame);
bool ScaledPageCurrent(uint32_t page);
void MarkScaledSlotUsed(uint32_t page);

// Draws of the game recorded, and refused while their pipeline compiled, since the start.
uint64_t DrawsRecorded();
uint64_t DrawsWaitingForPipeline();

}  // namespace gpu::renderer
