#pragma once
// The refresh grid: when the host's presents reach the screen, fitted to a regular grid of
// display refreshes, and from it when the vsync thread raises each guest vertical blank.
// `RefreshGridFit` is the measuring (touched only by the present thread); `RefreshGrid` is the
// one lock to the display that the vsync thread, the pump, the present thread and the game
// patches share, every operation under its mutex. Free-running (16.667 ms, or the fixed
// DFMNW_VBLANK_HZ period) until a display fit is valid.
//
// Also here: the vsync thread's timing rings, the tick counter of `NoteVblank`, and the
// presenter's counters that the command processor reads once a frame.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace video {

// One measured on-screen time with its refresh number.
struct GridSample {
  int64_t time = 0;
  int64_t index = 0;
  int32_t segment = 0;
};

struct GridFitResult {
  bool ok = false;
  double period = 0;
  double rms = 0;
  double span = 0;
  int64_t phase = 0;
  uint32_t kept = 0;
  uint32_t setAside = 0;
};

// What `RefreshGrid::TakeFit` copies.
struct RefreshGridFitState {
  bool fitValid = false;
  double period = 0;
  int64_t phase = 0;
  double rms = 0;
  uint32_t samplesUsed = 0;
  uint32_t setAside = 0;
  double span = 0;
  uint32_t divisor = 1;  // N, or 0 in rate mode
};

struct RefreshGridFit {
  // Divisor mode: one guest vblank per N refreshes (N outside 1..4 becomes 1).
  void SetDivisor(uint32_t n);
  // Rate mode for a display rate that is no whole multiple of 60 Hz; 0 falls back to N = 1.
  void SetRate(double hz);
  void AddSample(int64_t t);
  // Fits the samples from `first` to the newest (at least 3).
  GridFitResult Fit(size_t first);
  // Each fitted sample's absolute residual against its segment's mean of dt - slope x dk over
  // the samples whose previous residual is within `limit` (all when negative), as the last
  // slope took them; returns the last segment's mean.
  double Residuals(double slope, double limit);
  RefreshGridFitState State() const;

  std::deque<GridSample> samples;
  int32_t segmentCounter = 0;
  uint32_t divisor = 1;
  double multiple = 1;
  bool matched = false;
  bool fitValid = false;
  double period = 0;
  int64_t phase = 0;
  double rms = 0;
  uint32_t samplesUsed = 0;
  uint32_t setAside = 0;
  double span = 0;
  uint32_t reportedDivisor = 1;
  std::vector<double> residuals;

 private:
  void Clear();
  // Copies the samples from `first` on into contiguous times and indices relative to each
  // segment's first sample.
  void Gather(size_t first);
  // The common slope over the samples within `limit`, keeping each segment's means.
  double Slope(double limit, bool* ok);
  std::vector<double> dt_, dk_, segmentMeans_;
  std::vector<size_t> segmentEnds_;
  std::vector<uint8_t> kept_;
};

struct RefreshGridSnapshot {
  bool locked = false;
  double vblankPeriod = 0;
  double targetOffset = 0;
  double lastDistance = 0;
  uint64_t shiftsMade = 0;
  bool abandoned = false;
  uint64_t completions = 0;
  double onScreenMedian = 0;  // on screen - vblank over the ring
  double ready99 = 0;         // ready - vblank over the ring
  RefreshGridFitState fit;
  uint64_t exact = 0;
  uint64_t shorter = 0;
  uint64_t longer = 0;
  int32_t slotShift = 0;
  uint64_t slotChanges = 0;
  uint32_t latesAtRaise = 0;
};

inline constexpr int64_t kFreeRunningPeriodNs = 16'667'000;
inline constexpr int kCompletionRing = 120;

class RefreshGrid {
 public:
  int64_t NextVblank(int64_t previous);
  // The guest clocks moved (a resume): the lock measures afresh.
  void ResetLock();
  void SetPresentHold(bool on);
  // When the pump presents a held picture; 0 = when ready.
  int64_t DesiredPresentTime(int64_t vblank, double between);
  void TakeFit(const RefreshGridFitState& fit);
  void NoteCompletion(int64_t vblank, int64_t presented, int64_t onScreen, int64_t ready);
  int PresentHoldMultiple();
  double VblankPeriod();
  // The display's refresh period (ns): the locked grid's measured one, else the display
  // mode's; 0 while neither is known.
  double Period();
  RefreshGridSnapshot Snapshot();

 private:
  friend void VblankOptions(RefreshGrid& grid);
  friend void PresentHoldOption(RefreshGrid& grid);
  uint32_t N() const { return fit_.divisor > 1 ? fit_.divisor : 1; }
  void AdjustSlot(int64_t a, int64_t presented, int64_t c, int64_t ready);
  void PhaseSearch();
  void ClearLateRing();

  std::mutex mutex_;
  // options
  int64_t freePeriod_ = kFreeRunningPeriodNs;
  bool lockAllowed_ = true;
  bool presentHold_ = true;
  RefreshGridFitState fit_;
  // lock
  bool locked_ = false;
  double targetOffset_ = 0;
  double lastDistance_ = 0;
  double pendingDelay_ = 0;
  uint32_t nearCount_ = 0;
  uint32_t farCount_ = 0;
  double correction_ = 0;
  bool abandoned_ = false;
  // completions
  uint32_t ringWrite_ = 0;
  uint64_t completionCounter_ = 0;
  int32_t refreshesLate_[kCompletionRing] = {};
  float readyAfterVblank_[kCompletionRing] = {};
  float onScreenAfterVblank_[kCompletionRing] = {};
  // phase search (N = 1)
  uint64_t shiftsMade_ = 0;
  uint64_t counterAtShift_ = 0;
  int32_t latenessAtShift_ = 0;
  int32_t latenessThreshold_ = 0;
  bool evaluatedSinceShift_ = true;
  // slot (N >= 2)
  uint64_t exact_ = 0, shorter_ = 0, longer_ = 0;
  bool hasLastOnScreen_ = false;
  int64_t lastOnScreen_ = 0;
  int64_t lastVblank_ = 0;
  int32_t slotShift_ = 0;
  uint8_t lateRing_[kCompletionRing] = {};
  uint32_t lateWrite_ = 0;
  uint32_t checks_ = 0;
  uint32_t earlyRun_ = 0;
  uint32_t backOff_ = 0;
  bool justLowered_ = false;
  uint32_t latesAtRaise_ = 0;
  uint8_t heldRing_[kCompletionRing] = {};
  uint32_t heldWrite_ = 0;
  uint32_t heldFill_ = 0;
  uint64_t slotChanges_ = 0;
};

// The one grid; its first call applies the options, once.
RefreshGrid& RefreshGridStats();
// DFMNW_VBLANK_HZ and DFMNW_VBLANK_LOCK, then DFMNW_PRESENT_HOLD, with their lines.
void VblankOptions(RefreshGrid& grid);
void PresentHoldOption(RefreshGrid& grid);

// Grid vblanks per guest vblank: 2 at a 30 fps frame rate, else 1.
int RefreshesPerFrame();

// False only for DFMNW_VBLANK_TIMER=sleep. This platform has no timer object: the vsync thread
// sleeps whole milliseconds whatever the choice, and names that "ordinary".
bool UseDefaultVblankTimer();
struct VblankTimer;
VblankTimer* CreateVblankTimer(bool useDefault, int64_t periodNs);
const char* VblankTimerName(bool useDefault, const VblankTimer* timer);

// The element at index min(permille * n / 1000, n - 1) of the sorted values; 0 when empty.
template <typename T>
T Percentile(std::vector<T> values, int permille) {
  if (values.empty()) return T{};
  const size_t n = values.size();
  const size_t k = std::min(static_cast<size_t>(permille) * n / 1000, n - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// How late each vblank tick was and how long its handler took, the last 3600 of each.
struct VblankTimingRings {
  static constexpr size_t kEntries = 3600;
  struct Summary_ {
    size_t count = 0;
    int64_t latenessMedian = 0;
    int64_t lateness99 = 0;
    int64_t latenessMax = 0;
    int64_t handler99 = 0;
  };
  void Push(int64_t lateness, int64_t handler);
  Summary_ Summary() const;

  std::vector<int64_t> lateness;
  std::vector<int64_t> handler;
  size_t writeIndex = 0;
};

// The vsync thread's tick: the last tick's time and the tick counter.
void NoteVblank(int64_t tickNs);
int64_t LastVblank();
uint64_t VblankCount();

// The presenter's counters.
struct PresenterCounters {
  std::atomic<uint64_t> handedOver{0};
  std::atomic<uint64_t> missedRefreshes{0};
  std::atomic<uint64_t> gameFramesCompleted{0};
  std::atomic<uint64_t> betweenCompleted{0};
  std::atomic<uint64_t> framesTimed{0};
  std::atomic<uint64_t> antiAliasingNs{0};
  std::atomic<uint64_t> postProcessingNs{0};
  std::atomic<uint64_t> upscalingNs{0};  // the picture's draw (and FSR 1's passes) after anti-aliasing
  std::atomic<uint64_t> uiNs{0};         // the UI's draw after it
};
PresenterCounters& Counters();

struct PresentCountsRecord {
  uint64_t handedOver = 0;       // pictures handed to the presenter
  uint64_t missedRefreshes = 0;  // refreshes a picture stayed on screen too long
  uint64_t completed = 0;        // game frames whose present completed
};
PresentCountsRecord PresentCounts();

struct PresenterTotals {
  uint64_t framesTimed = 0;
  uint64_t antiAliasingNs = 0;
  uint64_t postProcessingNs = 0;
  uint64_t upscalingNs = 0;
  uint64_t uiNs = 0;
};
PresenterTotals PresenterSnapshot();

// No frame generation on this system.
bool SmoothMotionAvailable();

}  // namespace video
