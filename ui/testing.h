// Tests of the UI without a GPU: the whole UI on a window, with no renderer.
#pragma once

#include <cstdint>

struct SDL_Window;
struct ImDrawData;

namespace ui {

// Init without Vulkan: the context, atlas, style and platform half on the window; no renderer,
// so RecordDrawData records nothing. No ready line.
bool StartForTesting(SDL_Window* window);
// The draw data of the last DrawFrame that had something to draw, or null.
const ImDrawData* LastDrawData();
// The scale the live style was last built for.
float StyleScaleForTesting();
// Renderer counters (0 without one): pipelines made, font uploads.
uint64_t PipelinesMadeForTesting();
uint64_t FontUploadsForTesting();

}  // namespace ui
