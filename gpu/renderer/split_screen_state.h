#pragma once
// Whether the game runs split screen this frame, as the renderer sees it: polled once per new
// frame number by whichever asks first (the viewport cut or the frame end), so that a change
// prints its line once. "dfmnw-cp" only.

#include <cstdint>
#include <string>

namespace gpu::renderer {

struct SplitScreen {
  bool on = false;
  bool polled = false;
  uint64_t frame = 0;  // last polled
};

// The state for `frame`, asking `poll` when the frame is new; a change's line in `line`.
bool PollSplitScreen(SplitScreen& state, uint64_t frame, bool (*poll)(), std::string* line);
// "[renderer] split screen %s at frame %llu%s" with its line end.
std::string SplitScreenLine(bool on, uint64_t frame);

// The renderer's state for its current frame, from the game patches' switch; the frame end
// asks for the frame that just ended before it becomes the current one.
bool SplitScreenState();
bool SplitScreenStateAt(uint64_t frame);

}  // namespace gpu::renderer
