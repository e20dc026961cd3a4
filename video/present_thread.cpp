// The present thread's loop: one present at a time, measured when its wait really blocked.

#include "video/present_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "video/video_state.h"

namespace video {
namespace {

// Waits for queued presents one by one and learns from the completions when pictures reach the
// screen. PushPresent adds a record, the pass waits on it through the published swapchain, and a
// wait that blocked feeds its end time to the refresh fits, the log and the missed-refresh count.
// Queue and wait target have separate mutexes, and the pass never holds both. The fits and the
// last completion live in the thread's own state; other threads see the results through the grid,
// the counters and one atomic.
constexpr uint64_t kPresentWaitNs = 50'000'000;
constexpr size_t kQueuedBeforeDropping = 9;
constexpr int64_t kBlockedNs = 50'000;
constexpr int64_t kOtherRateGapNs = 3'000'000'000;
constexpr double kOffGridNs = 1'500'000;
constexpr int64_t kMissedWindowNs = 500'000'000;
constexpr double kNominalRefreshNs = 16'666'666.67;

// Relaxed order is enough, as the readers take this one value and no other data through it.
std::atomic<int64_t> g_other_rate_valid_since{0};

// Where a timed completion lies against the other-rate grid, and whether that grid is lost.
void FeedOtherRate(PresentThreadState& s, double rate, int64_t t1) {
  RefreshGridFit& fit = s.otherRate;
  const bool gap = s.lastTimed != 0 && t1 - s.lastTimed > kOtherRateGapNs;
  const char* lost = nullptr;
  if (fit.fitValid && fit.period > 0) {
    // Distance to the nearest grid line: with a period of 8.33 ms, a completion 8.0 ms into it is
    // only 0.33 ms off, so it counts as on the grid.
    double f = std::fmod(static_cast<double>(t1 - fit.phase), fit.period);
    if (f < 0) f += fit.period;
    s.offHistory = (s.offHistory << 1) | (std::min(f, fit.period - f) > kOffGridNs ? 1u : 0u);
    s.offHistoryCount = std::min<uint32_t>(s.offHistoryCount + 1, 32);
    // One bit a completion, the newest lowest. The grid is lost when at least 4 of the last 32
    // were off it, so a few stray completions don't restart the measuring.
    if (s.offHistoryCount >= 32 && std::popcount(s.offHistory) >= 4) {
      lost = "completions off it";
    } else if (gap) {
      lost = "a gap in completions";
    }
  } else if (gap) {
    // A gap is reported as a loss only if there was a valid grid to lose; otherwise just the
    // history starts over.
    if (s.otherRateWasValid) {
      lost = "a gap in completions";
    } else {
      s.offHistory = s.offHistoryCount = 0;
    }
  }
  if (lost != nullptr) {
    fit.SetRate(0);
    fit.SetRate(rate);
    std::fprintf(stderr, "[vblank] the %.2f Hz refresh grid lost (%s): measured again before pictures are drawn for it\n",
                 rate, lost);
    s.offHistory = s.offHistoryCount = 0;
  }
  // Added after the loss check, so the completion that ended the old grid is already a sample for
  // the new one.
  fit.AddSample(t1);
  // Stored only when validity changes, so the value stays the time at which the present grid
  // became valid.
  if (fit.fitValid && !s.otherRateWasValid) g_other_rate_valid_since.store(t1, std::memory_order_relaxed);
  if (!fit.fitValid && s.otherRateWasValid) g_other_rate_valid_since.store(0, std::memory_order_relaxed);
  s.otherRateWasValid = fit.fitValid;
}

}  // namespace

PresentQueue& Presents() {
  static PresentQueue queue;
  return queue;
}

void PushPresent(PresentQueue& queue, const PresentRecord& record) {
  {
    std::lock_guard lock(queue.mutex);
    queue.records.push_back(record);
  }
  // Notified after the lock is released, so the woken thread doesn't run straight into a held
  // mutex.
  queue.wake.notify_one();
}

// May remove the very record the present thread is waiting on, which is why the pass compares ids
// before it pops.
void DropPresentsOfGeneration(uint64_t generation) {
  PresentQueue& queue = Presents();
  std::lock_guard lock(queue.mutex);
  std::erase_if(queue.records, [generation](const PresentRecord& r) { return r.generation == generation; });
}

PresentWaitTarget& PresentTarget() {
  static PresentWaitTarget target;
  return target;
}

uint64_t PublishPresentWaitTarget(VkSwapchainKHR swapchain) {
  PresentWaitTarget& target = PresentTarget();
  std::lock_guard lock(target.mutex);
  target.swapchain = swapchain;
  // The counter isn't reset when the target is cleared, so records of an earlier swapchain don't
  // match a later one.
  target.generation = ++target.counter;
  return target.generation;
}

// The pass holds this mutex throughout its wait, so once this returns no wait on the old swapchain
// is running. The call itself can block for as long as that wait, normally up to 50 ms.
void ClearPresentWaitTarget() {
  PresentWaitTarget& target = PresentTarget();
  std::lock_guard lock(target.mutex);
  target.swapchain = VK_NULL_HANDLE;
  target.generation = 0;
}

const char* PresentLogHeader() {
  return "id,vblank,presented,on_screen,timed,fit_valid,period_ns,grid_ns,rms_ns,ready,multiple,between,desired\n";
}

// The fields must stay in the order of PresentLogHeader.
std::string PresentLogRow(const PresentRecord& r, int64_t onScreen, bool timed, const RefreshGridFit& display) {
  return fmt::format("{},{},{},{},{},{},{:.1f},{},{:.0f},{},{},{:.3f},{}\n", r.id, r.vblank, r.presented, onScreen,
                     timed ? 1 : 0, display.fitValid ? 1 : 0, display.period, display.phase, display.rms, r.ready,
                     display.reportedDivisor, r.between, r.desired);
}

int64_t OtherRateGridValidSince() { return g_other_rate_valid_since.load(std::memory_order_relaxed); }

// Handles the record at the front of the queue. All clocks, waits and grids come through the
// hooks, so the pass can be driven without a device.
void PresentThreadPass(PresentThreadState& s, const PresentPassHooks& hooks) {
  PresentQueue& queue = *hooks.queue;
  PresentRecord r;
  {
    std::unique_lock lock(queue.mutex);
    queue.wake.wait(lock, [&] { return !queue.records.empty(); });
    r = queue.records.front();  // stays queued while it is waited for
  }
  const int64_t t0 = hooks.now();
  // Stands when the record's generation isn't the current one: no wait is made, and the record is
  // popped and left uncounted.
  VkResult result = VK_ERROR_OUT_OF_DATE_KHR;
  {
    PresentWaitTarget& target = *hooks.target;
    std::lock_guard lock(target.mutex);
    if (r.generation != 0 && r.generation == target.generation) result = hooks.wait(target.swapchain, r.id, kPresentWaitNs);
  }
  const int64_t t1 = hooks.now();
  {
    std::lock_guard lock(queue.mutex);
    // A record that timed out stays in front and is waited for again by the next pass, until nine
    // are queued; then it is given up so the queue can move on.
    if (result == VK_TIMEOUT && queue.records.size() < kQueuedBeforeDropping) return;
    if (!queue.records.empty() && queue.records.front().id == r.id) queue.records.pop_front();
  }
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) return;
  // Only a wait that really blocked returned when the picture reached the screen.
  const bool timed = t1 - t0 > kBlockedNs;
  RefreshGrid& grid = *hooks.grid;
  // After the wait: what it blocked across (a suspension and resume, a new display) counts.
  const DisplayRefresh display = hooks.display();
  const int64_t lastResume = hooks.lastResume();

  // The divisor is brought up to date before the sample is added, so the sample is fitted under
  // the multiple now in force.
  if (display.multiple != static_cast<int>(s.display.divisor)) {
    s.display.SetDivisor(static_cast<uint32_t>(display.multiple));
    grid.TakeFit(s.display.State());
  }
  if (timed) {
    s.display.AddSample(t1);
    grid.TakeFit(s.display.State());
  }

  if (display.offGridRate > 0) {
    // A new rate makes the old grid's validity meaningless, so it is withdrawn before the first
    // sample at that rate.
    if (display.offGridRate != s.otherRateSeen) {
      s.otherRate.SetRate(display.offGridRate);
      s.otherRateSeen = display.offGridRate;
      g_other_rate_valid_since.store(0, std::memory_order_relaxed);
    }
    if (timed) FeedOtherRate(s, display.offGridRate, t1);
  }
  // Set after FeedOtherRate, which measures its gap from the previous timed completion.
  if (timed) s.lastTimed = t1;

  if (hooks.log != nullptr) std::fputs(PresentLogRow(r, t1, timed, s.display).c_str(), hooks.log);

  PresenterCounters& counters = Counters();
  if (r.between != 0) counters.betweenCompleted.fetch_add(1);
  if (r.vblank == 0) return;
  counters.gameFramesCompleted.fetch_add(1);
  // An untimed completion, or a frame from before the last resume, breaks the chain: the next one
  // has no predecessor, and the interval across the break isn't counted as missed refreshes.
  if (!timed || r.vblank < lastResume) {
    s.hasLastOnScreen = false;
    return;
  }
  if (s.hasLastOnScreen) {
    const double period = grid.VblankPeriod();
    const int64_t q = std::llround(static_cast<double>(r.vblank - s.lastVblank) / period);
    // The display's own period comes first, then the measured one, then the nominal value.
    const double refresh = display.periodNs > 0 ? display.periodNs
                           : s.display.fitValid ? s.display.period
                                                : kNominalRefreshNs;
    const int64_t shown = t1 - s.lastOnScreen;
    if (refresh > 0 && shown <= kMissedWindowNs) {
      // The time on screen beyond what the vblank stamps call for, in whole refreshes. Stamps one
      // 16.67 ms period apart but shown 33.3 ms apart give 1 missed refresh at 60 Hz and 2 at 120
      // Hz.
      const double extra = static_cast<double>(shown) - static_cast<double>(std::max<int64_t>(q, 1)) * period;
      counters.missedRefreshes.fetch_add(static_cast<uint64_t>(std::max<int64_t>(0, std::llround(extra / refresh))));
    }
  }
  s.hasLastOnScreen = true;
  s.lastOnScreen = t1;
  s.lastVblank = r.vblank;
  grid.NoteCompletion(r.vblank, r.presented, t1, r.ready);
}

// Binds the pass to the real device, clock and grid, and never returns.
void PresentThreadMain() {
  PresentThreadState state;
  detail::VideoState& video = detail::State();
  PresentPassHooks hooks;
  hooks.queue = &Presents();
  hooks.target = &PresentTarget();
  hooks.grid = &RefreshGridStats();
  hooks.wait = [&video](VkSwapchainKHR swapchain, uint64_t id, uint64_t timeout) {
    return video.waitForPresent(video.device, swapchain, id, timeout);
  };
  hooks.now = [] { return cpu::HostMonotonicNs(); };
  hooks.display = CurrentDisplayRefresh;
  hooks.lastResume = cpu::LastResumeNs;
  for (;;) {
    // Read again for every pass, so a change of the log file takes effect with the next record.
    hooks.log = video.vblankLog;
    PresentThreadPass(state, hooks);
  }
}

}  // namespace video
