#pragma once
// What the command processor calls of video output at each swap, in the least form that
// holds until presenting exists: the automatic frame rate's sample and its rate, the first
// front buffer's line, and the presenter's counts (zero while nothing is presented). The
// swapchain, frame-road and vertical-blank work replace these in place.

#include <cstdint>
#include <string>

namespace video {

// The costs of one stretch of game frames, every 30 frames.
struct FrameSample {
  double seconds = 0;  // guest-clock seconds the stretch took
  int32_t frames = 0;
  float cpMs = 0;      // per frame
  float gpuMs = 0;     // per frame
  float draws = 0;     // per frame
};
// Called on "dfmnw-cp" once per sample; keeps the last one.
void NoteFrameCosts(const FrameSample& sample);
FrameSample LastFrameSample();

// The Frame Rate setting truncated when it isn't 0 (Auto), else the automatic rate (60).
int FrameRateTarget();
// Empty while the rate is fixed, else " | auto <rate> fps".
std::string AutoFrameRateSuffix();

// Whether a window is open.
bool HasWindow();
// The front buffer of a swap the renderer couldn't capture, with texture fetch constant 0.
// The first call prints the "[video] first front buffer" line.
void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height);

struct PresentCountsRecord {
  uint64_t handedOver = 0;       // pictures handed to the presenter
  uint64_t missedRefreshes = 0;  // refreshes a picture stayed on screen too long
  uint64_t completed = 0;        // game frames whose present completed
};
PresentCountsRecord PresentCounts();

struct PresenterTotals {
  uint64_t framesTimed = 0;
  uint64_t antiAliasingNs = 0;
  uint64_t postProcessingNs = 0;
};
PresenterTotals PresenterSnapshot();

// Whether presents are timed (the present thread runs); never so without a window.
bool PresentTimingUsable();

}  // namespace video
