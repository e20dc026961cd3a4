// The vertical-blank lock: free-running until the display fit is valid, then each guest vblank
// is steered at most 50 us towards 1 ms before every Nth refresh; the completions it hears of
// move it a refresh later (N = 1) or choose the refresh slot a held picture is shown on (N >= 2).

#include "video/refresh_grid.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/auto_frame_rate.h"
#include "video/display.h"

namespace video {
namespace {

// This is both the largest correction per vblank and the distance within which a vblank counts as
// near. Moving by a whole 16,666,667 ns refresh therefore takes 334 vblanks.
constexpr double kStepNs = 50'000;
constexpr int64_t kSlotGapNs = 500'000'000;

}  // namespace

void RefreshGrid::ClearLateRing() {
  std::memset(lateRing_, 0, sizeof lateRing_);
  lateWrite_ = 0;
}

// Turns the previous vblank's time into the next one's. Locking and unlocking take effect here, so
// a changed fit or an abandonment from AdjustSlot acts at the next call. Nothing in the class
// clears abandoned_, ResetLock included, so an abandoned lock stays off for this object.
int64_t RefreshGrid::NextVblank(int64_t t) {
  std::lock_guard lock(mutex_);
  const bool lockable = lockAllowed_ && !abandoned_ && fit_.fitValid;
  const int n = static_cast<int>(N());
  // On either change the slot state starts over. Slot shift 1 - n is the lowest one: for N = 2 it
  // is -1, the first refresh after the vblank's own.
  if (lockable != locked_) {
    locked_ = lockable;
    nearCount_ = 0;
    pendingDelay_ = 0;
    slotShift_ = lockable ? 1 - n : 0;
    ClearLateRing();
    checks_ = 0;
    earlyRun_ = 0;
    backOff_ = 0;
    justLowered_ = false;
  }
  if (!locked_) return t + freePeriod_;

  const double p = fit_.period;
  const double v = n * p;
  // Adding this offset to a vblank must give a refresh, so the vblank itself settles 1 ms after
  // one. That margin keeps small jitter from changing the floor taken in DesiredPresentTime and
  // AdjustSlot.
  targetOffset_ = v - 1'000'000;
  // A refresh-long move asked for by PhaseSearch is paid out in steps. Returning here keeps the
  // deliberate move out of the near and far counts, which would otherwise see it as a lost lock.
  if (pendingDelay_ > 0) {
    const double r = std::min(pendingDelay_, kStepNs);
    pendingDelay_ -= r;
    return std::llround(static_cast<double>(t) + v + r);
  }
  const double x = (static_cast<double>(t - fit_.phase) + v + targetOffset_) / p;
  // The signed way to the nearest refresh, at most half a period. With p = v = 16,666,667, phase 0
  // and t = 1,030,000, the sum is 33,363,334, so x rounds to 2 and d is -30,000; the next vblank
  // is 17,666,667, 1 ms after refresh 1.
  const double d = p * (std::round(x) - x);
  lastDistance_ = d;
  const double c = std::clamp(d, -kStepNs, kStepNs);
  if (std::fabs(d) <= kStepNs) {
    ++nearCount_;
    farCount_ = 0;
  } else {
    nearCount_ = 0;
    // Stops at the largest value, as wrapping to 0 would look like a near vblank.
    if (farCount_ < UINT32_MAX) ++farCount_;
  }
  if (n >= 2) {
    // Sums the steering until 600 near vblanks in a row clear it. A sum beyond one and a half
    // refreshes means the vblank is being dragged along the grid instead of settling, which forces
    // the abandonment below.
    correction_ = nearCount_ > 599 ? 0 : correction_ + c;
    if (std::fabs(correction_) > 1.5 * p) farCount_ = INT_MAX;
  }
  // In 64 bits: the forced abandonment sets the largest int.
  if (static_cast<double>(static_cast<uint64_t>(farCount_) * 50'000) > p) {
    // Half a refresh, the farthest d can be, closes in about 167 steps at 16.67 ms. Reaching 334
    // far vblanks in a row, twice that, shows that the steering isn't converging.
    abandoned_ = true;
    locked_ = false;
    return t + freePeriod_;
  }
  return std::llround(static_cast<double>(t) + v + c);
}

// Restarts the measuring but keeps locked_, slotShift_ and any pending delay. With nearCount_ and
// ringWrite_ at 0, PhaseSearch and AdjustSlot make no move until 120 near vblanks and 120 new
// completions have come in.
void RefreshGrid::ResetLock() {
  std::lock_guard lock(mutex_);
  nearCount_ = 0;
  farCount_ = 0;
  ringWrite_ = 0;
  hasLastOnScreen_ = false;
  lastOnScreen_ = 0;
  correction_ = 0;
}

void RefreshGrid::SetPresentHold(bool on) {
  std::lock_guard lock(mutex_);
  presentHold_ = on;
}

int64_t RefreshGrid::DesiredPresentTime(int64_t a, double between) {
  std::lock_guard lock(mutex_);
  const uint32_t n = N();
  if (!locked_ || n < 2 || a == 0 || !presentHold_) return 0;
  const double p = fit_.period;
  // The refresh the picture is meant for. With N = 2, shift 0 and a vblank just after refresh 10
  // this is 12, and a between of 0.5 adds one more. The time returned is 250 us after the refresh
  // before it, here refresh 11.
  const double refresh = std::floor(static_cast<double>(a - fit_.phase) / p) + n + slotShift_ + std::round(between * n);
  return std::llround(static_cast<double>(fit_.phase) + p * refresh - p + 250'000);
}

void RefreshGrid::TakeFit(const RefreshGridFitState& fit) {
  std::lock_guard lock(mutex_);
  fit_ = fit;
}

// Files one completed present in the rings, then lets the lock learn from it: AdjustSlot for N >=
// 2, PhaseSearch for N = 1. A ready time of 0 stands for none, and the present time takes its
// place.
void RefreshGrid::NoteCompletion(int64_t a, int64_t presented, int64_t c, int64_t d) {
  std::lock_guard lock(mutex_);
  const int64_t ready = d != 0 ? d : presented;
  const uint32_t slot = ringWrite_ % kCompletionRing;
  ++ringWrite_;
  readyAfterVblank_[slot] = static_cast<float>(ready - a);
  onScreenAfterVblank_[slot] = static_cast<float>(c - a);
  ++completionCounter_;
  // Without a lock there is no target to be late for. Dropping the last on-screen time keeps the
  // spacing counts from spanning the unlocked stretch.
  if (!locked_) {
    refreshesLate_[slot] = 0;
    hasLastOnScreen_ = false;
    return;
  }
  const double p = fit_.period;
  const uint32_t n = N();
  refreshesLate_[slot] = static_cast<int32_t>(std::llround((static_cast<double>(c - a) - targetOffset_) / p));
  if (n >= 2) {
    if (hasLastOnScreen_ && c - lastOnScreen_ <= kSlotGapNs) {
      const int64_t between = std::llround(static_cast<double>(c - lastOnScreen_) / p);
      // Guest vblanks passed, at least one, times N. At N = 2 and 8.33 ms refreshes, vblanks 33.3
      // ms apart give 2 x 2 = 4 refreshes; two pictures of the same vblank still expect 2.
      const int64_t expected =
          std::max<int64_t>(std::llround(static_cast<double>(a - lastVblank_) / (p * n)), 1) * n;
      if (between == expected) {
        ++exact_;
      } else if (between < expected) {
        ++shorter_;
      } else {
        ++longer_;
      }
    }
    hasLastOnScreen_ = true;
    lastOnScreen_ = c;
    lastVblank_ = a;
    AdjustSlot(a, presented, c, ready);
  } else {
    PhaseSearch();
  }
}

void RefreshGrid::PhaseSearch() {
  const double p = fit_.period;
  if (pendingDelay_ > 0 || nearCount_ < kCompletionRing || ringWrite_ < kCompletionRing) return;
  // The move needs p / 50 us vblanks and the ring then needs 120 fresh entries. At 16.67 ms that
  // is 454 completions, so the new maximum holds none from before the move.
  if (shiftsMade_ != 0 && static_cast<double>(completionCounter_ - counterAtShift_) < p / kStepNs + kCompletionRing)
    return;
  const int32_t m = *std::max_element(refreshesLate_, refreshesLate_ + kCompletionRing);
  if (!evaluatedSinceShift_) {
    evaluatedSinceShift_ = true;
    // The last move didn't help, so its lateness is accepted as normal. If pictures were 1 refresh
    // late before and still are, only 2 or more triggers another move; otherwise the vblank would
    // be pushed back without end.
    if (m >= latenessAtShift_) latenessThreshold_ = latenessAtShift_;
  }
  if (m > latenessThreshold_) {
    pendingDelay_ = p;
    ++shiftsMade_;
    counterAtShift_ = completionCounter_;
    latenessAtShift_ = m;
    evaluatedSinceShift_ = false;
  }
}

void RefreshGrid::AdjustSlot(int64_t a, int64_t presented, int64_t c, int64_t ready) {
  const double p = fit_.period;
  const int n = static_cast<int>(N());
  if (presented > ready) {
    // Records whether a held picture appeared within half a refresh of its present. Held presents
    // aim just after a refresh, so on a fixed grid the wait would be nearly a whole one.
    heldRing_[heldWrite_] = static_cast<double>(c - presented) < p / 2;
    heldWrite_ = (heldWrite_ + 1) % kCompletionRing;
    heldFill_ = std::min<uint32_t>(heldFill_ + 1, kCompletionRing);
    if (heldFill_ >= 30) {
      uint32_t shownAtOnce = 0;
      for (uint32_t i = 0; i < heldFill_; ++i) shownAtOnce += heldRing_[i];
      // The display follows the presents, as with variable refresh: nothing to lock to.
      if (shownAtOnce * 3 >= heldFill_ * 2) {
        // Only the flag is set here; locked_ falls at the next NextVblank.
        abandoned_ = true;
        return;
      }
    }
  }
  const double h = static_cast<double>(fit_.phase) + p * (std::floor(static_cast<double>(a - fit_.phase) / p) + n);
  // h is the Nth refresh after the one preceding the vblank, and the slot's own refresh is h +
  // slotShift_ x p. Being three quarters of a refresh past that counts as late, so jitter around
  // the right refresh doesn't.
  lateRing_[lateWrite_] = static_cast<double>(c) - h > p * (slotShift_ + 0.75);
  lateWrite_ = (lateWrite_ + 1) % kCompletionRing;
  if (slotShift_ > 1 - n) {
    // Early means the picture was ready for the next lower slot with half a refresh and 0.5 ms to
    // spare. One picture that isn't early restarts the run, so lowering needs an unbroken one.
    const bool early = static_cast<double>(ready) <= h + p * (slotShift_ - 1) - p / 2 - 500'000;
    earlyRun_ = early ? earlyRun_ + 1 : 0;
  }
  ++checks_;
  // Judges only on a late ring filled since the last change and while the vblank has stayed near
  // its target for 120 ticks.
  if (checks_ < kCompletionRing || nearCount_ < kCompletionRing || ringWrite_ < kCompletionRing) return;
  uint32_t lates = 0;
  for (uint8_t late : lateRing_) lates += late;
  if (lates >= 2 && slotShift_ < 2 * n) {
    // Lates within 360 checks of a lowering mean it was premature. Each such raise doubles the
    // early run needed next time, from 600 up to 9,600 pictures.
    if (justLowered_ && checks_ < 360) backOff_ = std::min<uint32_t>(backOff_ + 1, 4);
    justLowered_ = false;
    ++slotShift_;
    ++slotChanges_;
    latesAtRaise_ = lates;
    checks_ = 0;
    earlyRun_ = 0;
    ClearLateRing();
  } else if (earlyRun_ >= (600u << backOff_)) {
    justLowered_ = true;
    --slotShift_;
    ++slotChanges_;
    ClearLateRing();
    checks_ = 0;
    earlyRun_ = 0;
  }
}

int RefreshGrid::PresentHoldMultiple() {
  std::lock_guard lock(mutex_);
  return locked_ && presentHold_ ? static_cast<int>(N()) : 1;
}

double RefreshGrid::VblankPeriod() {
  std::lock_guard lock(mutex_);
  return locked_ ? N() * fit_.period : static_cast<double>(freePeriod_);
}

double RefreshGrid::Period() {
  {
    // The inner scope frees the mutex before the display is asked, so that call doesn't run under
    // it.
    std::lock_guard lock(mutex_);
    if (locked_) return fit_.period;
  }
  return CurrentDisplayRefresh().periodNs;
}

RefreshGridSnapshot RefreshGrid::Snapshot() {
  std::lock_guard lock(mutex_);
  RefreshGridSnapshot s;
  s.locked = locked_;
  s.vblankPeriod = locked_ ? N() * fit_.period : static_cast<double>(freePeriod_);
  s.targetOffset = targetOffset_;
  s.lastDistance = lastDistance_;
  s.shiftsMade = shiftsMade_;
  s.abandoned = abandoned_;
  s.completions = completionCounter_;
  // Until the ring has filled, only the entries written since the start or the last ResetLock
  // count.
  const size_t filled = std::min<uint32_t>(ringWrite_, kCompletionRing);
  s.onScreenMedian = Percentile(std::vector<double>(onScreenAfterVblank_, onScreenAfterVblank_ + filled), 500);
  s.ready99 = Percentile(std::vector<double>(readyAfterVblank_, readyAfterVblank_ + filled), 990);
  s.fit = fit_;
  s.exact = exact_;
  s.shorter = shorter_;
  s.longer = longer_;
  s.slotShift = slotShift_;
  s.slotChanges = slotChanges_;
  s.latesAtRaise = latesAtRaise_;
  return s;
}

void VblankOptions(RefreshGrid& grid) {
  std::lock_guard lock(grid.mutex_);
  grid.freePeriod_ = kFreeRunningPeriodNs;
  grid.lockAllowed_ = true;
  if (const char* hz = std::getenv("DFMNW_VBLANK_HZ")) {
    char* end = nullptr;
    const double value = std::strtod(hz, &end);
    // Text without a leading number or a rate outside 30 to 240 is ignored, and the lock option
    // below is still read. A valid rate rules the lock out: 59.94 gives a fixed 16,683,350 ns.
    if (end != hz && value >= 30 && value <= 240) {
      std::fprintf(stderr, "[vblank] fixed at %.4f Hz (DFMNW_VBLANK_HZ)\n", value);
      grid.freePeriod_ = std::llround(1e9 / value);
      grid.lockAllowed_ = false;
      return;
    }
  }
  const char* lockOption = std::getenv("DFMNW_VBLANK_LOCK");
  if (lockOption && lockOption[0] == '0') {
    std::fprintf(stderr, "[vblank] lock off (DFMNW_VBLANK_LOCK=0): free-running every 16.667 ms\n");
    grid.lockAllowed_ = false;
  }
}

void PresentHoldOption(RefreshGrid& grid) {
  const char* hold = std::getenv("DFMNW_PRESENT_HOLD");
  if (!hold || hold[0] != '0') return;
  std::lock_guard lock(grid.mutex_);
  grid.presentHold_ = false;
  std::fprintf(stderr, "[vblank] new frames presented when ready at a multiple of 60 Hz too (DFMNW_PRESENT_HOLD=0)\n");
}

RefreshGrid& RefreshGridStats() {
  // The grid holds a mutex and can't be moved, so the lambda configures a static in place and
  // returns a reference. Static initialisation makes concurrent first callers wait until the
  // options are applied.
  static RefreshGrid& grid = []() -> RefreshGrid& {
    static RefreshGrid made;
    VblankOptions(made);
    PresentHoldOption(made);
    return made;
  }();
  return grid;
}

int RefreshesPerFrame() { return FrameRateTarget() == 30 ? 2 : 1; }

bool UseDefaultVblankTimer() {
  const char* timer = std::getenv("DFMNW_VBLANK_TIMER");
  return !(timer && std::strcmp(timer, "sleep") == 0);
}

VblankTimer* CreateVblankTimer(bool, int64_t) { return nullptr; }

const char* VblankTimerName(bool, const VblankTimer*) { return "ordinary"; }

// Both vectors advance together, so one index belongs to one tick. They grow to 3600 entries, then
// writeIndex, still 0, points at the oldest. There is no lock here, so callers must serialise Push
// and Summary.
void VblankTimingRings::Push(int64_t late, int64_t handled) {
  if (lateness.size() < kEntries) {
    lateness.push_back(late);
    handler.push_back(handled);
    return;
  }
  lateness[writeIndex] = late;
  handler[writeIndex] = handled;
  writeIndex = (writeIndex + 1) % kEntries;
}

VblankTimingRings::Summary_ VblankTimingRings::Summary() const {
  Summary_ s;
  s.count = lateness.size();
  if (s.count == 0) return s;
  // Percentile takes its vector by value, so its partial sort leaves the ring order alone.
  s.latenessMedian = Percentile(lateness, 500);
  s.lateness99 = Percentile(lateness, 990);
  s.latenessMax = *std::max_element(lateness.begin(), lateness.end());
  s.handler99 = Percentile(handler, 990);
  return s;
}

namespace {
std::atomic<int64_t> g_last_vblank{0};
std::atomic<uint64_t> g_vblank_ticks{0};
}  // namespace

void NoteVblank(int64_t tickNs) {
  // Relaxed order suffices for each value alone; a reader may see the new time with the old count.
  g_last_vblank.store(tickNs, std::memory_order_relaxed);
  g_vblank_ticks.fetch_add(1, std::memory_order_relaxed);
}

int64_t LastVblank() { return g_last_vblank.load(std::memory_order_relaxed); }

uint64_t VblankCount() { return g_vblank_ticks.load(std::memory_order_relaxed); }

PresenterCounters& Counters() {
  static PresenterCounters counters;
  return counters;
}

PresentCountsRecord PresentCounts() {
  const PresenterCounters& c = Counters();
  // The counters are loaded one after another, so the record isn't a single instant while the
  // presenter runs.
  return {c.handedOver.load(), c.missedRefreshes.load(), c.gameFramesCompleted.load()};
}

PresenterTotals PresenterSnapshot() {
  const PresenterCounters& c = Counters();
  return {c.framesTimed.load(), c.antiAliasingNs.load(), c.postProcessingNs.load(), c.upscalingNs.load(),
          c.uiNs.load()};
}

bool SmoothMotionAvailable() { return false; }

}  // namespace video
