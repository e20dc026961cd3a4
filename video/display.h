// The display the window is on: its refresh rate, the refresh multiple that the guest vblank
// lock uses, the display and vblank log lines, the once-only notice for a rate that is no
// whole multiple of 60 Hz, and the DFMNW_WINDOW_AT test hook's parser. Main thread only,
// except the refresh record, which the present thread reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdl_adapter.h"

namespace video {

// DFMNW_REFRESH_MULTIPLE.
struct RefreshMultipleOption {
  enum Mode : int32_t { kAutomatic = 0, kOff = 1, kOn = 2, kForced = 3 };
  int32_t mode = kAutomatic;
  int32_t forced = 0;  // 2..4 when forced
};
RefreshMultipleOption ParseRefreshMultiple(const char* text);
// 1 for 58.5..61.5 Hz, 2 for 117..123, 3 for 175.5..184.5, 4 for 234..246, else 0.
int FindRefreshMultiple(double rate);
// The "[vblank]" line for a rate and the multiple in force; empty when there is nothing to say.
std::string RefreshMultipleText(const RefreshMultipleOption& option, double rate, int multiple);
// DFMNW_TEST_DISPLAY_HZ, the rate a test pretends the display has (read once); 0 when unset.
float TestDisplayHz();

// Notes the window's display mode (null: none) and writes the "[vblank]" line when the rate
// changed.
void NoteDisplay(const sdl::DisplayMode* mode);
// Notes the window's display again and logs the "[video] display" line when anything changed.
void RefreshFitText(const char* reason);

// What the present thread and the notice read of the display.
struct DisplayRefresh {
  int multiple = 1;            // the refresh multiple in force, 1..4
  double rate = 0;             // Hz; 0 when unknown
  int64_t rateChangedNs = 0;   // host time of the last change
  double offGridRate = 0;      // the rate when at least 58.5 Hz and no whole multiple, else 0
  double periodNs = 0;         // 1e9 / rate; 0 when unknown
};
DisplayRefresh CurrentDisplayRefresh();

// The facts one notice decision is taken from.
struct RefreshNoticeFacts {
  enum Place : int32_t { kGameMode = 0, kDesktop = 1 };
  enum Mode : int32_t { kDefault = -1, kNever = 0, kAlways = 1 };
  double rate = 0;
  double secondsSinceRateChange = 0;
  int32_t place = kDesktop;
  bool externalScreen = false;  // Game Mode only
  bool fixedGridMeasured = false;
  double secondsOnGrid = 0;
  bool dismissedBefore = false;
  int32_t noticeMode = kDefault;
  double secondsSinceFirstPicture = 0;  // 0 before the first picture
  double secondsOfPictureRun = 0;
  double secondsSinceMovieFrame = 0;
  double controlsIdleSeconds = 0;
  bool anotherPanelOpen = false;
};
// The fixed grid facts from when the present thread's grid for the display's rate became valid
// (its host time in ns, 0 while there is none) and now.
void NoteFixedGrid(RefreshNoticeFacts& facts, int64_t gridValidSince, int64_t now);
// The notice's text for the facts' rate and place.
std::string RefreshNoticeText(const RefreshNoticeFacts& facts);

// What the decision remembers between passes.
struct RefreshNoticeState {
  int32_t rateHandled = 0;  // final once shown or refused for good
  int64_t lastDecisionNs = 0;
  int32_t notYetRate = 0;
  int32_t notYetLogged = 0;
  std::string lastNotYetReason;
};
// The decision for a rate that is no whole multiple of 60 Hz (rounded), from its facts: a
// refusal for good, a "not yet", or the notice, with their lines.
void DecideRefreshNotice(RefreshNoticeState& state, int32_t rate, const RefreshNoticeFacts& facts);
// The pump's step: gathers the facts and decides, at most every 500 ms.
void MaybeRefreshNotice();

// One step of DFMNW_WINDOW_AT.
struct WindowAtStep {
  static constexpr int32_t kFullscreen = -1;
  static constexpr int32_t kWindowed = -2;
  double seconds = 0;
  int32_t width = 0;  // > 0, or kFullscreen, kWindowed
  int32_t height = 0;
};
// DFMNW_WINDOW_AT's steps, and the same for a given text.
std::vector<WindowAtStep> ParseWindowAt();
std::vector<WindowAtStep> ParseWindowAtText(const char* text);

}  // namespace video
