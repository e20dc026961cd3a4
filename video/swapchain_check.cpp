/*
 * Decides frame by frame whether the swapchain is kept or rebuilt, and gives the reason as text.
 * The Note functions raise or clear flags and restart a countdown of close checks, and
 * DueThisFrame reads these to tell whether a look at the surface is worthwhile. SwapchainStateText
 * then weighs them in a fixed order, uses them up and returns a verdict; rebuilding is left to its
 * caller.
 */
#include "video/swapchain_check.h"

#include <algorithm>

namespace video {

void SwapchainCheck::NoteWindowEvent() {
  sizeChanged = 1;
  // The larger value wins, so an event never shortens a countdown already running.
  countdown = std::max(countdown, closeCheckFrames);
}

// False stands for a suboptimal present, so a plain success mustn't be reported here.
void SwapchainCheck::NotePresentResult(bool isOutOfDate) {
  if (isOutOfDate) outOfDate = 1;
  else if (rebuildOnSuboptimal) suboptimal = 1;
}

void SwapchainCheck::NoteRebuilt() {
  outOfDate = 0;
  sizeChanged = 0;
  countdown = std::max(countdown, closeCheckFrames);
}

void SwapchainCheck::NoteResume() {
  countdown = std::max(countdown, closeCheckFrames);
  // The countdown reaching 0 is what clears this flag, so it isn't set when there are no close
  // checks.
  if (closeCheckFrames != 0) afterResume = 1;
}

void SwapchainCheck::NoteSuspend() { afterResume = 0; }

bool SwapchainCheck::DueThisFrame() const {
  if (sizeChanged || suboptimal || outOfDate || countdown != 0 || viewWaits != 0 || portraitCount != 0) return true;
  // One is added because SwapchainStateText counts the frame afterwards: with a period of 60, a
  // counter at 59 is due.
  return checkPeriod != 0 && (frameCounter + 1) % checkPeriod == 0;
}

std::pair<SwapchainSize, bool> FitPortrait(SwapchainSize size, uint8_t orientation, uint8_t landscapeOnly,
                                           uint8_t enabled) {
  // 1080 by 1920 comes back as 1920 by 1080 with true. Orientation 2 is real portrait and stays as
  // it is.
  if (landscapeOnly && enabled && orientation != 2 && size.height > size.width)
    return {{size.height, size.width}, true};
  return {size, false};
}

const char* OrientationName(uint8_t code) {
  return code == 1 ? "landscape" : code == 2 ? "portrait" : "unknown";
}

SwapchainVerdict SwapchainStateText(SwapchainCheck& check, const SwapchainObservation& o) {
  SwapchainVerdict verdict;
  // Sets the action and reason alone, so a resumeReport or size stored earlier survives.
  auto answer = [&](SwapchainAction action, const char* reason) {
    verdict.action = action;
    verdict.reason = reason;
    return verdict;
  };
  // Returns before the counters move, so the countdown and the periodic check stand still while
  // inactive.
  if (!o.active && check.skipWhenInactive) return answer(SwapchainAction::keep, "inactive");

  ++check.frameCounter;
  // With the default 120 and no later event, the report falls on the 120th counted frame after a
  // resume.
  if (check.countdown != 0 && --check.countdown == 0 && check.afterResume) {
    check.afterResume = 0;
    verdict.resumeReport = 1;
  }

  const SwapchainSize surface{o.surfaceWidth, o.surfaceHeight};
  const SwapchainSize swapchain{o.swapchainWidth, o.swapchainHeight};
  const auto [fitted, turned] = FitPortrait(surface, o.orientation, o.landscapeOnly, check.landscapeOnlyHandling);

  // Out of date rebuilds even when no check is due.
  if (check.outOfDate) {
    check.sizeChanged = check.suboptimal = check.outOfDate = 0;
    verdict.size = fitted;
    verdict.turned = turned;
    return answer(SwapchainAction::rebuild, "VK_ERROR_OUT_OF_DATE_KHR");
  }
  if (!o.checkNow) return verdict;

  if (surface.width == 0 || surface.height == 0) {
    check.viewWaits = check.portraitCount = 0;
    // Both conditions are needed: a minimised window without a swapchain has nothing to give up.
    if (check.sizeChanged && swapchain.width != 0 && swapchain.height != 0) {
      check.sizeChanged = check.suboptimal = 0;
      verdict.size = surface;
      return answer(SwapchainAction::rebuild, "no surface (minimised)");
    }
    return verdict;
  }

  if (!o.viewFills && check.waitForView) {
    ++check.viewWaits;
    // By default 180 checks are waited out, with messages at 1, 2, 3 and then every 30th. Past the
    // limit the size is judged anyway, and the count stays up until the view fills.
    if (check.viewWaits <= check.viewWaitLimit) {
      const bool message = check.viewWaits <= 3 || (check.messagePeriod != 0 && check.viewWaits % check.messagePeriod == 0);
      return message ? answer(SwapchainAction::logOnly, "the view doesn't fill its window")
                     : answer(SwapchainAction::keep, "waiting for the view to fill its window");
    }
  } else if (o.viewFills) {
    check.viewWaits = 0;
  }

  if (!(fitted == swapchain)) {
    // The first match names the cause, so a noted size change hides a resume or a suboptimal
    // present.
    const char* reason = swapchain.width == 0 || swapchain.height == 0 ? "no swapchain"
                         : check.sizeChanged                            ? "the size changed"
                         : check.afterResume                            ? "after the resume"
                         : check.suboptimal                             ? "VK_SUBOPTIMAL_KHR"
                                                                        : "the surface's size moved";
    check.sizeChanged = check.suboptimal = 0;
    check.portraitCount = turned ? check.portraitCount + 1 : 0;
    verdict.size = fitted;
    verdict.turned = turned;
    return answer(SwapchainAction::rebuild, reason);
  }

  check.sizeChanged = 0;
  // The swapchain already has the turned size, so rebuilding would gain nothing.
  if (turned) {
    check.suboptimal = 0;
    ++check.portraitCount;
    verdict.turned = 1;
    const bool message = check.waitForView && (check.portraitCount <= 3 ||
                                               (check.messagePeriod != 0 && check.portraitCount % check.messagePeriod == 0));
    return message ? answer(SwapchainAction::logOnly, "a portrait surface under a landscape interface")
                   : answer(SwapchainAction::keep, "a portrait surface refused");
  }
  check.portraitCount = 0;
  if (check.suboptimal) {
    check.suboptimal = 0;
    // After a rebuild at frame 100, a suboptimal present seen at 129 is passed over and one at 130
    // rebuilds again. This stops a surface that stays suboptimal from forcing a rebuild every
    // frame. A lastSuboptimalFrame of 0 means there was none yet.
    if (check.lastSuboptimalFrame != 0 && check.frameCounter - check.lastSuboptimalFrame < check.suboptimalBackOff)
      return answer(SwapchainAction::keep, "VK_SUBOPTIMAL_KHR again (backing off)");
    check.lastSuboptimalFrame = check.frameCounter;
    verdict.size = swapchain;
    return answer(SwapchainAction::rebuild, "VK_SUBOPTIMAL_KHR at the same size");
  }
  return verdict;
}

SwapchainCheck& TheSwapchainCheck() {
  static SwapchainCheck check;
  return check;
}

}  // namespace video
