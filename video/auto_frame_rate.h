// The Frame Rate setting's Auto: 60 frames a second, 30 while the device is hot or can't hold
// 60, and 60 again after a cool and steady stretch, backing off when it keeps falling back.
// The command processor hands NoteFrameCosts one sample every 30 game frames on "dfmnw-cp",
// which alone touches the decision window; the rate in force is read from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "runtime/core/thermal.h"
#include "settings/descriptor.h"

namespace video {

// The costs of one stretch of game frames.
struct FrameSample {
  double seconds = 0;  // of the guest clock, which stands still while the game is suspended
  int32_t frames = 0;
  float cpMs = 0;   // a frame
  float gpuMs = 0;  // a frame
  float draws = 0;  // a frame
};

// Why the automatic rate last changed.
enum class FrameRateSwitch : uint8_t { none = 0, warm = 1, cantHold60 = 2, roomFor60 = 3, aTry = 4 };

// What the window saw and decided for one sample.
struct FrameRateDecision {
  int rateBefore = 60;
  FrameRateSwitch kind = FrameRateSwitch::none;
  bool hot = false;
  double windowSeconds = 0;  // S
  double fps = 0;
  double medianFps = 0;
  double meanCpMs = 0;
  double meanGpuMs = 0;
  double slowCpMs = 0;
  double slowGpuMs = 0;
  double since = 0;  // seconds since the last switch before this sample; 0 before any
  double cool = 0;   // at 30: seconds cool before this sample
};

struct FrameRateWindow {
  std::deque<FrameSample> samples;  // oldest first
  int rate = 60;
  double lastSwitch = -1e18;  // session seconds
  double lastTry = -1e18;     // of the last change from 30 to 60
  double lastHot = -1e18;
  int backOffStep = 0;  // 0 to 3

  FrameRateDecision Update(double now, thermal::State thermal, const FrameSample& sample);
  void Reset();
};

void NoteFrameCosts(const FrameSample& sample);
// The last sample noted, whatever the setting (tests of the command processor read it).
FrameSample LastFrameSample();
// The setting when it's fixed, else the automatic rate.
int FrameRateTarget();
// For the settings menu; empty when the rate is fixed.
std::string AutoFrameRateNote();
// " | auto 60 fps" for the command processor's frame-rate line; empty when the rate is fixed.
std::string AutoFrameRateSuffix();
// The settings listener.
void OnFrameRateSettingChanged(settings::Id id);

// Where NoteFrameCosts and the listener take the session time and the thermal state from;
// tests give their own.
struct FrameRateSources {
  double (*now)();
  thermal::State (*thermal)();
};
void UseFrameRateSourcesForTesting(FrameRateSources sources);

}  // namespace video
