// Tests of the UI without a GPU: the whole UI on a window, with no renderer.
#pragma once

#include <cstdint>
#include <memory>

struct SDL_Window;
struct ImDrawData;

namespace ui {

struct Notice;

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
// The notice that is up, or null.
std::shared_ptr<const Notice> CurrentNoticeForTesting();
// Empties the frame-time ring and reads times from `now` (nanoseconds; null: the steady clock).
void ResetFrameTimesForTesting(int64_t (*now)());

}  // namespace ui
