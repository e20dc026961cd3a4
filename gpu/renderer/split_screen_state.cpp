/*
 * Remembers the game's split-screen switch per frame number and prints a line to stderr when it
 * changes. SplitScreenState passes the renderer's current frame to SplitScreenStateAt, whose one
 * static SplitScreen is updated by PollSplitScreen.
 */
#include "gpu/renderer/split_screen_state.h"

#include <fmt/printf.h>

#include <cstdio>

#include "gpu/renderer/state.h"
#include "patches/split_screen.h"

namespace gpu::renderer {

std::string SplitScreenLine(bool on, uint64_t frame) {
  return fmt::sprintf("[renderer] split screen %s at frame %llu%s\n", on ? "on" : "off",
                      static_cast<unsigned long long>(frame),
                      on ? ": untiled draws are cut to their own view, a second view restarts its pass" : "");
}

bool PollSplitScreen(SplitScreen& state, uint64_t frame, bool (*poll)(), std::string* line) {
  // polled matters for frame 0, which equals the initial state.frame and would otherwise not be
  // polled.
  if (state.polled && state.frame == frame) return state.on;
  state.polled = true;
  state.frame = frame;
  const bool on = poll();
  // state.on starts false, so a first poll that finds it off gives no line.
  if (on != state.on && line != nullptr) *line = SplitScreenLine(on, frame);
  state.on = on;
  return on;
}

bool SplitScreenStateAt(uint64_t frame) {
  static SplitScreen state;
  std::string line;
  const bool on = PollSplitScreen(state, frame, patches::IsSplitScreenOn, &line);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
  return on;
}

bool SplitScreenState() { return SplitScreenStateAt(TheRenderer().frame); }

}  // namespace gpu::renderer
