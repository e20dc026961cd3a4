// The performance overlay: a translucent box in the top-left corner with the frame rate, the
// average and worst frame time of the last second, a plot of the last 180 frame times and the
// renderer's CPU and GPU time and draws. Video output feeds one time per presented picture;
// the box takes no input and never asks for a frame of its own.
#pragma once

#include <cstdint>

namespace ui {

// Once per presented picture, before DrawFrame: a clock read and one store. The first call
// only records the time; a gap counts at most 250 ms.
void NoteFrameTime();

// Of the newest samples adding up to a second (at least one, when any): frames per second,
// the average and the worst in ms; all zero without samples.
struct FrameStats {
  float fps = 0;
  float average_ms = 0;
  float worst_ms = 0;
  uint32_t samples = 0;
};
FrameStats FrameStatistics();

// Inside an ImGui frame, while its setting is on and nothing else is up.
void DrawPerformanceOverlay();

}  // namespace ui
