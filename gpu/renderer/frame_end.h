#pragma once
// The renderer's once-a-frame point, run by "dfmnw-cp" at every swap after the capture: the
// settings that change only between frames (mipmaps, the internal resolution with split
// screen, the HDR scene's float copies), the per-frame diagnostics, the background threads
// and the budgets of the next frame. Every switch that destroys GPU objects waits until
// nothing is in flight first.

#include <cstdint>
#include <string>
#include <utility>

#include "gpu/render_scale.h"
#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {

// The internal-resolution choice between frames: a candidate takes effect after 30 frames in
// a row, or at once when the setting itself changed.
struct ScaleDebounce {
  RenderScale candidate;
  uint32_t frames = 0;
  double setting = 0;  // the setting the choice was made for
};
inline constexpr uint32_t kScaleDebounceFrames = 30;
// True when `choice` should replace the scale in force now.
bool DebounceScale(ScaleDebounce& d, const RenderScale& choice, const RenderScale& inForce, double setting);

struct FrameEndState {
  bool started = false;  // the first frame end took set-up's setting
  ScaleDebounce scale;
  bool hdrScene = false;  // the scene's float copies
  uint64_t drawsAtLastEnd = 0;
  uint32_t skippedLines = 0;
  uint64_t skippedTotal = 0;
};
FrameEndState& FrameEnds();
inline constexpr uint32_t kSkippedDrawLines = 300;

// Host pixels of a pending clear at one scale, at another (through guest pixels).
HostBox RescaleClear(const HostBox& rect, const RenderScale& from, const RenderScale& to);

// Step 3's switch to `scale`, with the description its line gives; the targets replaced.
size_t SwitchRenderScale(const RenderScale& scale, const std::string& description);

// "[pipelines] frame %llu: %u draws skipped, %zu pipelines compiling", counted towards its cap.
std::string SkippedDrawsLine(FrameEndState& state, uint64_t frame, uint32_t skipped, size_t compiling);

// What the frame end asks video output; tests put their own in place.
struct FrameEndSources {
  std::pair<uint32_t, uint32_t> (*pictureArea)() = nullptr;  // null: video::PictureArea
  bool (*hdrOutput)() = nullptr;                             // null: video::IsHdrOutput
};
FrameEndSources& FrameEndInputs();

// With a device only: the renderer off does nothing at a frame end.
void EndFrameBody(uint64_t frame);

}  // namespace gpu::renderer
