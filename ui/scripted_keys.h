// Scripted UI keys (DFMNW_UI_KEYS) and UI shots: a timed script of key presses, mouse moves,
// window focus changes and screenshot requests for unattended runs of the UI. The runner pushes
// ordinary SDL events, so they take the road of real input; a "Shot" waits until video output
// has taken the request for a presented picture.
//
// The value: items "seconds:step" split at ","; a step is an SDL key name ("Return", "F1",
// "A"), optionally after "Hold ", "Repeat " or "Release ", or one of "FocusLost",
// "FocusGained", "Shot", "MouseMove". Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace ui {

// The steps that aren't keys: outside SDL's keycodes, which are never negative.
inline constexpr int32_t kStepFocusLost = -1;
inline constexpr int32_t kStepFocusGained = -2;
inline constexpr int32_t kStepShot = -3;
inline constexpr int32_t kStepMouseMove = -4;

enum ScriptedKeyAction : uint8_t {
  kPressAndRelease = 0,
  kHold = 1,     // down only
  kRepeat = 2,   // down with the repeat flag
  kRelease = 3,  // up only
};

struct ScriptedKeyStep {
  double time = 0;  // seconds
  int32_t code = 0;  // an SDL keycode or one of the four above
  uint8_t action = kPressAndRelease;
};

// The script of a value (null or empty: none), sorted by time. Unknown key names are reported
// and skipped; items without ":" are skipped silently.
std::vector<ScriptedKeyStep> ParseScriptedKeys(const char* value);

// The due steps of DFMNW_UI_KEYS; video output calls it at the start of every pass.
void RunScriptedKeys();
// The SDL tick time of the frame, as the last RunScriptedKeys took it.
uint64_t FrameTicksNs();

// A screenshot request (input's scripts and the "Shot" step); video output takes one for a
// presented picture.
void RequestShot();
bool TakeShotRequest();
bool ShotPending();

// Tests: the steady clock of the script's seconds (null puts the real one back), and a runner
// that parses DFMNW_UI_KEYS again on its next call.
void SetScriptClockForTesting(int64_t (*steady_ns)());
void ResetScriptForTesting();

}  // namespace ui
