#pragma once
// Functions of the passes and of set-up that the renderer's files share from its bring-up, when
// they stood in for the parts that now define them (passes.cpp, render_scale_choice.cpp,
// image_memory.cpp, placeholders.cpp).

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "gpu/render_scale.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

// Whether a dynamic-rendering pass is open in the open command buffer.
bool PassOpen();
// Ends the open pass, if any, with its closing barrier and job event.
void EndPass();

// Set-up's steps of the images, shaders, guest-memory and first-pictures parts.
void ChooseRenderScale();       // the render scale and its two lines
void StartImageMemoryThread();  // "dfmnw-memory", with the image pool on
void MakePlaceholderImages();   // the white images and the storage image, recorded

}  // namespace gpu::renderer
