/*
 * Gives the guest its vblanks from a thread of its own. VsyncBegin takes a start time, then each
 * VsyncTick asks the refresh grid for the next deadline, sleeps until it, raises the counters,
 * calls the guest's interrupt callback and now and then prints a report. The state carries the
 * deadline and the clock offset from tick to tick, so VsyncBegin must run before the first one.
 * Clock, sleep and suspension are reached through hooks, so the ticks can also run on a made-up
 * clock.
 */
#include "gpu/vsync.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "diagnostics/timeline.h"
#include "gpu/executor.h"
#include "gpu/jobs.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/host_thread.h"
#include "runtime/cpu/suspend_gate.h"

namespace gpu {
namespace {

// One day: caps a single sleep, and the wait loop sleeps again if time is left.
constexpr int64_t kLongestSleepMs = 86'400'000;
// About a minute at 60 vblanks a second.
constexpr uint64_t kUnchangedLines = 3600;

double Ms(double ns) { return ns / 1e6; }
// A period of 0 gives 0, not a division by zero; 16,666,667 ns gives 60 Hz.
double Rate(double periodNs) { return periodNs > 0 ? 1e9 / periodNs : 0; }

// Meant for 2 to 4: any other number also reads "4th".
const char* Ordinal(uint32_t n) { return n == 2 ? "2nd" : n == 3 ? "3rd" : "4th"; }

void RunVsyncThread(void*) { VsyncThread(); }

}  // namespace

VsyncHooks RealVsyncHooks() {
  VsyncHooks hooks;
  hooks.now = [] { return cpu::HostMonotonicNs(); };
  hooks.sleepMs = [](int64_t ms) { cpu::SleepForNs(static_cast<uint64_t>(ms) * 1'000'000); };
  hooks.suspended = [] { return cpu::IsSuspended(); };
  hooks.waitWhileSuspended = [] { cpu::WaitWhileSuspended(); };
  hooks.clockOffset = [] { return cpu::GuestClockOffsetNs(); };
  hooks.refreshesPerFrame = [] { return video::RefreshesPerFrame(); };
  return hooks;
}

// The start time and the offset must belong together. If a suspension falls between the two
// readings, the offset has changed or the gate is closed, and both are taken again.
void VsyncBegin(VsyncState& s, const VsyncHooks& hooks) {
  for (;;) {
    if (hooks.suspended()) hooks.waitWhileSuspended();
    const int64_t offset = hooks.clockOffset();
    s.deadline = hooks.now();
    if (!hooks.suspended() && hooks.clockOffset() == offset) {
      s.offset = offset;
      return;
    }
  }
}

void VsyncTick(VsyncState& s, const VsyncHooks& hooks) {
  video::RefreshGrid& grid = *s.grid;
  int64_t t = grid.NextVblank(s.deadline);
  // At 30 fps the guest gets one vblank per two of the grid's.
  for (int n = hooks.refreshesPerFrame(); n > 1; --n) t = grid.NextVblank(t);
  for (;;) {
    // The time left is rounded up to whole milliseconds: 2.3 ms sleeps 3. Rounded down, the last
    // 0.3 ms would be spent spinning on sleeps of 0. The clock is read again after each sleep, as
    // one may end early.
    for (int64_t now = hooks.now(); now < t; now = hooks.now())
      hooks.sleepMs(std::min((t - now + 999'999) / 1'000'000, kLongestSleepMs));
    if (hooks.suspended()) hooks.waitWhileSuspended();
    const int64_t offset = hooks.clockOffset();
    if (offset == s.offset) break;
    // A suspension: the deadlines move by its length, so no burst of vblanks follows.
    grid.ResetLock();
    // An offset that grew by 5 s moves the deadline 5 s later, and the loop then waits for it
    // again.
    t += offset - s.offset;
    s.offset = offset;
  }
  // Keeps the planned time, not the time of waking, so lateness doesn't add up from one vblank to
  // the next.
  s.deadline = t;

  const int64_t woke = hooks.now();
  video::NoteVblank(woke);
  // Both counts rise before the callback, so guest code it runs already sees this vblank.
  EventCounter.fetch_add(1);
  GuestVblanks.fetch_add(1);
  if (diag::TimelineArmed) diag::TimelineRecord(13, 512);
  if (Interrupt().function.load() != 0) CallInterruptCallback(*s.context, 0, 2);
  // Lateness of the wake-up, then the time the handler took. Pushed before the report, so printing
  // isn't counted as handler time.
  s.rings.Push(woke - t, hooks.now() - woke);

  const video::RefreshGridSnapshot snapshot = grid.Snapshot();
  if (snapshot.locked == s.loggedLocked && snapshot.shiftsMade == s.loggedShifts &&
      snapshot.slotChanges == s.loggedSlotChanges) {
    // A change prints at once; otherwise every 3600th unchanged tick does. The count isn't reset
    // by a change.
    if (++s.unchanged % kUnchangedLines != 0) return;
  }
  std::fprintf(stderr, "[vblank] %s\n", VblankReportText(snapshot, s.rings.Summary(), s.timerName).c_str());
  s.loggedLocked = snapshot.locked;
  s.loggedShifts = snapshot.shiftsMade;
  s.loggedSlotChanges = snapshot.slotChanges;
}

// Builds one line from the grid's state: free-running, locked to each refresh, or locked to every
// 2nd to 4th. The timer's lateness is added at the end.
std::string VblankReportText(const video::RefreshGridSnapshot& s, const video::VblankTimingRings::Summary_& summary,
                             const char* timerName) {
  const video::RefreshGridFitState& fit = s.fit;
  // Presents the fit really used: 120 with 5 set aside leaves 115. The min keeps the unsigned
  // result at 0 should more be set aside than used.
  const uint32_t kept = fit.samplesUsed - std::min(fit.setAside, fit.samplesUsed);
  // 0 Hz, not inf, while no fit has succeeded.
  const double fitRate = Rate(fit.period);
  std::string text;
  if (!s.locked) {
    if (s.abandoned) {
      text = fmt::format(
          "free-running every {:.3f} ms: the display follows the vblank (variable refresh?), so there is no refresh to "
          "lock to",
          Ms(s.vblankPeriod));
    } else if (kept == 0) {
      text = fmt::format("free-running every {:.3f} ms", Ms(s.vblankPeriod));
    } else {
      text = fmt::format("free-running every {:.3f} ms; display {}: {:.4f} Hz (fit {} presents over {:.1f} s, rms {:.2f} "
                         "ms, {} set aside{})",
                         Ms(s.vblankPeriod), fit.fitValid ? "measured (lock off)" : "not accepted", fitRate, kept,
                         fit.span / 1e9, Ms(fit.rms), fit.setAside,
                         fit.divisor >= 2 ? fmt::format("; fitted as {} refreshes a vblank", fit.divisor) : "");
    }
  } else if (fit.divisor < 2) {
    text = fmt::format(
        "locked to the display: {:.4f} Hz (fit {} presents over {:.1f} s, rms {:.2f} ms, {} set aside); vblank {:.2f} ms "
        "before its refresh, error {:+.3f} ms; vblank to screen {:.1f} ms (median), to present {:.1f} ms (99%); {} slips",
        fitRate, kept, fit.span / 1e9, Ms(fit.rms), fit.setAside, Ms(s.targetOffset), Ms(s.lastDistance),
        Ms(s.onScreenMedian), Ms(s.ready99), s.shiftsMade);
  } else {
    // All frames counted by time on screen, the base of the percentage: 95 exact, 3 shorter and 2
    // longer give 95.00% of 100. A total of 0 prints 0.00.
    const uint64_t shown = s.exact + s.shorter + s.longer;
    // Says why frames use their present refresh slot; a nonzero late count marks the last move as
    // one to a later slot.
    const std::string slot = s.slotChanges == 0 ? "the next, as at first"
                             : s.latesAtRaise != 0
                                 ? fmt::format("later: {} of the last 120 missed theirs", s.latesAtRaise)
                                 : "earlier: the last 600 were ready in time for it";
    text = fmt::format(
        "locked to every {} refresh of the display: {:.4f} Hz, the vblank at {:.4f} Hz (fit {} presents over {:.1f} s, "
        "rms {:.2f} ms, {} set aside); vblank {:.2f} ms before its refresh, error {:+.3f} ms; vblank to screen {:.1f} ms "
        "(median), to ready {:.1f} ms (99%); new frames shown on the refresh {} after their vblank's ({}); on screen for "
        "{} refreshes {:.2f}%, fewer {}, more {} (of {})",
        Ordinal(fit.divisor), fitRate, Rate(s.vblankPeriod), kept, fit.span / 1e9, Ms(fit.rms), fit.setAside,
        Ms(s.targetOffset), Ms(s.lastDistance), Ms(s.onScreenMedian), Ms(s.ready99),
        static_cast<int64_t>(fit.divisor) + s.slotShift, slot, fit.divisor,
        shown ? 100.0 * static_cast<double>(s.exact) / static_cast<double>(shown) : 0.0, s.shorter, s.longer, shown);
  }
  // Left out while no vblank has been timed.
  if (summary.count > 0) {
    text += fmt::format("; timer {}: vblanks late {:.2f} ms (median), {:.2f} ms (99%), {:.2f} ms at most, handler {:.2f} "
                        "ms (99%)",
                        timerName, Ms(static_cast<double>(summary.latenessMedian)),
                        Ms(static_cast<double>(summary.lateness99)), Ms(static_cast<double>(summary.latenessMax)),
                        Ms(static_cast<double>(summary.handler99)));
  }
  return text;
}

// Never returns, so the context and state on its stack stay valid for the pointers kept to them.
void VsyncThread() {
  cpu::NameCurrentThread("dfmnw-vsync");
  const bool useDefault = video::UseDefaultVblankTimer();
  // 1/60 s in nanoseconds, rounded.
  video::VblankTimer* timer = video::CreateVblankTimer(useDefault, 16'666'667);
  cpu::GuestContext context(2);
  VsyncState state;
  state.grid = &video::RefreshGridStats();
  state.context = &context.ppc;
  state.timerName = video::VblankTimerName(useDefault, timer);
  const VsyncHooks hooks = RealVsyncHooks();
  VsyncBegin(state, hooks);
  for (;;) VsyncTick(state, hooks);
}

// The thread is detached and has no stop, so call this once: a second one would raise vblanks of
// its own.
void StartVsyncThread() { cpu::StartDetachedThread("dfmnw-vsync", RunVsyncThread, nullptr); }

}  // namespace gpu
