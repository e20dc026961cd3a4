#pragma once
// The vertical-blank thread "dfmnw-vsync": it raises the guest's vblank on the times the
// refresh grid gives (free-running, or locked to the display), counts it, calls the game's
// graphics interrupt callback with source 0 as processor 2, and logs the lock's state. Started
// once, by the first ring set-up. The body's clock, sleep, suspend gate and refreshes per frame
// are hooks so tests can run it without real time.

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/cpu/ppc_context.h"
#include "video/refresh_grid.h"

namespace gpu {

struct VsyncHooks {
  std::function<int64_t()> now;
  std::function<void(int64_t ms)> sleepMs;
  std::function<bool()> suspended;
  std::function<void()> waitWhileSuspended;
  std::function<int64_t()> clockOffset;
  std::function<int()> refreshesPerFrame;
};
// The program's: the host monotonic clock, whole-millisecond sleeps and the suspend gate.
VsyncHooks RealVsyncHooks();

struct VsyncState {
  video::RefreshGrid* grid = nullptr;
  PPCContext* context = nullptr;  // processor 2's, for the callback
  const char* timerName = "ordinary";
  int64_t deadline = 0;  // the last vblank's
  int64_t offset = 0;    // the guest-clock offset the deadlines follow
  video::VblankTimingRings rings;
  bool loggedLocked = false;
  uint64_t loggedShifts = 0;
  uint64_t loggedSlotChanges = 0;
  uint64_t unchanged = 0;
};

// Waits until the game isn't suspended and the clock offset held still; starts the deadlines.
void VsyncBegin(VsyncState& state, const VsyncHooks& hooks);
// One vblank: sleeps to its deadline, counts it, calls the callback and logs.
void VsyncTick(VsyncState& state, const VsyncHooks& hooks);

// The "[vblank]" report's text for a snapshot, with the timer part when there are samples.
std::string VblankReportText(const video::RefreshGridSnapshot& snapshot,
                             const video::VblankTimingRings::Summary_& summary, const char* timerName);

// Body of "dfmnw-vsync"; never returns.
void VsyncThread();
// Starts it (once a process).
void StartVsyncThread();

}  // namespace gpu
