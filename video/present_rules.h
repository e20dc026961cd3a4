#pragma once
// The presenter's decisions that need no device: when a pass shows nothing, shows the last
// picture again or waits; the picture times a run is counted from; the target time a frame is
// paced to; the HDR frame peak. Pure over plain records, so tests drive them with their own
// clock.

#include <cstdint>

namespace video {

// Host nanoseconds; 0: not yet.
struct PictureTimes {
  std::int64_t first = 0;
  std::int64_t runStart = 0;
  std::int64_t lastPicture = 0;
  std::int64_t lastPresent = 0;
};

// Pictures closer together than this continue a run.
inline constexpr std::int64_t kRunGapNs = 250'000'001;

// A new picture taken at `now`.
void NotePictureTime(PictureTimes& times, std::int64_t now);

// What a pass without a new picture does.
enum class IdleAction : std::uint8_t {
  kSleep2,   // the UI needs no frame
  kSleep1,   // a game picture came less than 50 ms ago, or a present less than 15 ms ago
  kRedraw,   // the UI over the last picture
};
IdleAction ChooseIdle(const PictureTimes& times, std::int64_t now, bool uiNeedsFrame);

// What the pacing of one frame starts from.
struct PaceInputs {
  std::int64_t vblank = 0;  // the picture's vblank stamp; 0 for a picture shown again
  double time = 0;          // an in-between picture's time, else the game frame's shift
  std::int64_t ready = 0;   // the picture's ready time; 0 when none
  bool between = false;
  std::int64_t desired = 0;  // the grid's DesiredPresentTime(vblank, time) when vblank != 0
  int frameRate = 60;        // the frame rate in force
  double hfrGridHz = 0;      // DFMNW_HFR_GRID_HZ; 0 when unset
  int holdMultiple = 1;      // the grid's PresentHoldMultiple
  double vblankPeriod = 0;   // the grid's VblankPeriod in ns
};
// The time to present at (0: at once). A game frame's target is remembered in
// `lastGameTarget` for the in-between pictures that follow it.
std::int64_t PaceTarget(const PaceInputs& in, std::int64_t& lastGameTarget);
// The pacing sleep happens only for a target ahead by less than 100 ms.
bool SleepsUntil(std::int64_t target, std::int64_t now);

// DFMNW_HFR_GRID_HZ as the C library reads it; 0 when unset.
double HfrGridHz(const char* text);

// The highlight scale bounded by the frame's average light (0..1; 0 when unmeasured).
float FramePeak(float highlightScale, float average);

}  // namespace video
