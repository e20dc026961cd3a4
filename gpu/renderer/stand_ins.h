#pragma once
// What the renderer's later parts will do here, answered as they would before they exist: no
// pass ever opens, no slot holds occlusion segments or Z-pass ENDs, and set-up's steps of
// those parts do nothing and print nothing. A copy-mode draw resolves nothing, no draw is
// occlusion-counted, and the untiled area never applies (the whole target, "not applied"). Each is replaced in place by the part that
// builds it.

#include <cstdint>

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

}  // namespace gpu::renderer
