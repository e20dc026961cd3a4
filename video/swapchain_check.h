// When the swapchain must be rebuilt and why: the pump fills an observation each frame and
// asks SwapchainStateText for a verdict; window events, present results, rebuilds, suspends
// and resumes are noted on the check. Pure over the check record and the observation; main
// thread.
#pragma once

#include <cstdint>
#include <utility>

namespace video {

struct SwapchainSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const SwapchainSize&, const SwapchainSize&) = default;
};

struct SwapchainCheck {
  uint8_t skipWhenInactive = 1;
  uint8_t landscapeOnlyHandling = 1;
  uint8_t waitForView = 1;
  uint8_t rebuildOnSuboptimal = 1;
  uint32_t closeCheckFrames = 120;  // checked every frame after a window event, resume or rebuild
  uint32_t checkPeriod = 60;
  uint32_t suboptimalBackOff = 30;
  uint32_t messagePeriod = 30;
  uint32_t viewWaitLimit = 180;
  uint64_t frameCounter = 0;
  uint32_t countdown = 0;
  uint8_t sizeChanged = 0;
  uint8_t suboptimal = 0;
  uint8_t outOfDate = 0;
  uint8_t afterResume = 0;
  uint32_t viewWaits = 0;
  uint32_t portraitCount = 0;
  uint64_t lastSuboptimalFrame = 0;

  void NoteWindowEvent();
  void NotePresentResult(bool outOfDate);
  void NoteRebuilt();
  void NoteResume();
  void NoteSuspend();
  bool DueThisFrame() const;
};

// What the pump sees this frame. On this desktop system orientation is 0, landscape-only 0
// and the view always fills its window.
struct SwapchainObservation {
  uint8_t active = 1;
  uint8_t checkNow = 0;
  uint32_t surfaceWidth = 0;
  uint32_t surfaceHeight = 0;
  uint32_t swapchainWidth = 0;
  uint32_t swapchainHeight = 0;
  uint8_t orientation = 0;  // 0 unknown, 1 landscape, 2 portrait
  uint8_t landscapeOnly = 0;
  uint8_t viewFills = 1;
};

enum class SwapchainAction : uint8_t { keep = 0, rebuild = 1, logOnly = 2 };

struct SwapchainVerdict {
  SwapchainAction action = SwapchainAction::keep;
  const char* reason = "";
  SwapchainSize size;
  uint8_t turned = 0;
  uint8_t resumeReport = 0;  // the pump logs the size after the resume
};

SwapchainVerdict SwapchainStateText(SwapchainCheck& check, const SwapchainObservation& observation);

// A portrait size under a landscape-only interface is turned (width and height swapped).
std::pair<SwapchainSize, bool> FitPortrait(SwapchainSize size, uint8_t orientation, uint8_t landscapeOnly,
                                           uint8_t enabled);
const char* OrientationName(uint8_t code);

// The check the pump, the suspend path and CreateSwapchain share.
SwapchainCheck& TheSwapchainCheck();

}  // namespace video
