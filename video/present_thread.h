#pragma once
// The present thread ("dfmnw-present"): it waits for each timed present to reach the screen
// (vkWaitForPresentKHR), feeds those moments to the refresh grid's fits, counts the refreshes a
// game frame stayed on screen too long, and writes the optional present log. It runs only when
// the device offers present timing; one pass of its loop is a function so tests can drive it
// with a scripted wait.

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "video/display.h"
#include "video/refresh_grid.h"

namespace video {

// One timed present, pushed by the pump after vkQueuePresentKHR succeeded.
struct PresentRecord {
  uint64_t id = 0;
  uint64_t generation = 0;  // the swapchain's
  int64_t presented = 0;
  int64_t vblank = 0;  // the game frame's guest vblank; 0 for an in-between picture
  int64_t ready = 0;
  float between = 0;
  int64_t desired = 0;
};

struct PresentQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<PresentRecord> records;
};
PresentQueue& Presents();
// The pump's push: under the mutex, then wakes the thread.
void PushPresent(PresentQueue& queue, const PresentRecord& record);
// Under the queue's mutex: drops the queued presents of a swapchain generation.
void DropPresentsOfGeneration(uint64_t generation);

// What the present thread waits on: the swapchain and its generation. The wait runs with the
// mutex held, so the swapchain can't be destroyed under it.
struct PresentWaitTarget {
  std::mutex mutex;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  uint64_t generation = 0;  // current; 0 when none
  uint64_t counter = 0;
};
PresentWaitTarget& PresentTarget();
// A new swapchain: its generation, which the pump gives each present's record.
uint64_t PublishPresentWaitTarget(VkSwapchainKHR swapchain);
// No swapchain: records still queued are dropped unmeasured.
void ClearPresentWaitTarget();

// The present log (DFMNW_VBLANK_LOG): its header, and one row per measured present.
const char* PresentLogHeader();
std::string PresentLogRow(const PresentRecord& record, int64_t onScreen, bool timed, const RefreshGridFit& display);

// The other-rate grid's valid-since time (host ns, 0 while not valid), for the refresh notice.
int64_t OtherRateGridValidSince();

// What the present thread keeps between passes.
struct PresentThreadState {
  RefreshGridFit display;
  RefreshGridFit otherRate;
  double otherRateSeen = 0;
  int64_t lastTimed = 0;  // 0: none yet
  uint32_t offHistory = 0;
  uint32_t offHistoryCount = 0;
  bool otherRateWasValid = false;
  bool hasLastOnScreen = false;
  int64_t lastOnScreen = 0;
  int64_t lastVblank = 0;
};

using PresentWait = std::function<VkResult(VkSwapchainKHR swapchain, uint64_t id, uint64_t timeoutNs)>;

// What one pass reads of the world.
struct PresentPassHooks {
  PresentQueue* queue = nullptr;
  PresentWaitTarget* target = nullptr;
  RefreshGrid* grid = nullptr;
  PresentWait wait;
  std::function<int64_t()> now;
  // Read after the wait returns: a wait may block across a suspension or a display change.
  std::function<DisplayRefresh()> display;
  std::function<int64_t()> lastResume;
  std::FILE* log = nullptr;
};

// One pass: blocks until a record is queued, then measures it (or waits again, or drops it).
void PresentThreadPass(PresentThreadState& state, const PresentPassHooks& hooks);

// Body of "dfmnw-present".
void PresentThreadMain();

}  // namespace video
