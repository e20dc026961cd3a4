/*
 * Replaces the world's measured time step with whole display refreshes on a 60 Hz display, and
 * counts and logs what was given. SnapWorldStep comes first in a frame: it counts the vblanks
 * since the last step, lets Snap rewrite the step and leaves the number of refreshes in g_time.
 * StoreFrameStep then writes the matching values over the game's own. SnapVblankCount,
 * ClearVblankCount and NoteWorldStep complete the log row, which is printed when the next step
 * starts. Totals that other threads read are relaxed atomics.
 */
#include "patches/game_time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "diagnostics/timeline.h"
#include "patches/hooks.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/guest_code.h"
#include "video/video_output.h"

PPC_FUNC(__imp__sub_824680C8);
PPC_FUNC(__imp__sub_82529BE0);
PPC_FUNC(__imp__sub_826DBBB0);

namespace patches {
namespace {

// A display counts as 60 Hz between 61.5 and 58.5 Hz.
constexpr double kSixtyHzMinMs = 16.260162601626018;
// The bounds are periods: 1000 / 61.5 = 16.260 ms and 1000 / 58.5 = 17.094 ms.
constexpr double kSixtyHzMaxMs = 17.094017094017094;

// round(b × 16.666… × 65,536) for b = 0 to 6: whole refreshes in 16.16 ms.
constexpr uint32_t kRefreshSteps[7] = {0, 1'092'267, 2'184'533, 3'276'800, 4'369'067, 5'461'333, 6'553'600};

uint64_t VideoVblankCount() { return video::VblankCount(); }
double VideoPeriodNs() { return video::RefreshGridStats().VblankPeriod(); }
int VideoRefreshesPerFrame() { return video::RefreshesPerFrame(); }
int64_t VideoLastVblank() { return video::LastVblank(); }
int64_t HostNow() { return cpu::HostMonotonicNs(); }

constexpr GameTimeSources kVideoSources{VideoVblankCount, VideoPeriodNs, VideoRefreshesPerFrame,
                                        VideoLastVblank, HostNow};

// The CSV row of the latest world step, printed at the next one.
struct StepRow {
  // The -1 in steps and world_dt_ms means that nothing reported a value for this step.
  double measured_ms = 0;
  uint64_t vblanks = 0;
  int snapped = 0;
  int steps = -1;
  double after_vblank_us = 0;
  uint64_t given = 0;
  double world_dt_ms = -1;
};

struct GameTime {
  GameTimeSources sources = kVideoSources;
  bool snapping = true;
  std::FILE* csv = nullptr;
  bool row_pending = false;
  StepRow row;
  // Only the update thread touches these.
  uint64_t previous_vblanks = 0;
  double average_ms = kRefreshMs;
  // The running balance of steps given less vblanks counted: negative when the game is behind,
  // positive when it is ahead. Snap keeps it at 3 or below.
  double error = 0;
  std::atomic<int> snapped_steps{0};
  // Read by other threads.
  std::atomic<uint64_t> given{0};
  std::atomic<uint64_t> world_steps{0};
  std::atomic<uint64_t> clears{0};
  std::atomic<uint64_t> several{0};
  std::atomic<uint64_t> snaps{0};
  std::atomic<uint64_t> wait_ns{0};
};

GameTime g_time;

bool SixtyHz(double period_ms) { return period_ms >= kSixtyHzMinMs && period_ms <= kSixtyHzMaxMs; }

[[gnu::noinline, gnu::cold]] void PrintRow(const StepRow& r) {
  std::fprintf(g_time.csv, "%.3f,%llu,%d,%d,%.0f,%llu,%.3f\n", r.measured_ms,
               static_cast<unsigned long long>(r.vblanks), r.snapped, r.steps, r.after_vblank_us,
               static_cast<unsigned long long>(r.given), r.world_dt_ms);
  // The process leaves with _exit, which flushes no stream of ours.
  std::fflush(g_time.csv);
}

// Rewrites *step to whole refreshes when the display is 60 Hz.
void Snap(uint64_t* step, uint64_t n, double measured) {
  const double p = g_time.sources.period_ns() / 1e6;
  const int a = g_time.sources.refreshes_per_frame();
  // Off 60 Hz, or after more than 30 vblanks, the measured step stands and the balance starts
  // afresh, so a long stall is never caught up.
  if (!SixtyHz(p) || n > 30 || !(p * a > 0)) {
    g_time.error = 0;
    g_time.average_ms = kRefreshMs;
    return;
  }
  const double pa = p * a;
  const double m = g_time.average_ms;
  // Moves a quarter of the way to this frame's time, counting at most six vblanks: from 16.667 ms,
  // two vblanks give 20.833 ms. The tests below use m, the average before this frame.
  g_time.average_ms = m + (pa * static_cast<double>(std::min<uint64_t>(n, 6)) - m) * 0.25;
  // A single long frame in an otherwise quick run keeps its measured time and leaves no debt.
  if (n >= 7 && m < 50) {
    g_time.error = 0;
    return;
  }
  double e = g_time.error;
  if (m < 50 && e < -3) e = -3;
  e -= static_cast<double>(n);
  // One more step would put the game over three ahead, so the measured time stands and is added to
  // the balance as a fraction: a balance of 2.5 with no vblank and half a frame measured becomes
  // 3.
  if (e + 1 > 3) {
    g_time.error = std::min(3.0, std::max(0.0, measured) / pa + e);
    return;
  }
  int b = 1;
  if (e + 1 < -3) {  // the game is behind: catch up by up to twice the vblanks that passed
    const double most = n == 0 ? 1.0 : 2.0 * static_cast<double>(n);
    // With a balance of -3 and three vblanks, e is -6: the limit is 6, round(-3 + 6) asks for 3,
    // and the balance returns to -3.
    b = static_cast<int>(std::clamp(std::min(most, std::round(-3 - e)), 1.0, 6.0));
  }
  // When frames average 50 ms or more, up to 33 steps of debt are kept to be worked off later;
  // otherwise 3.
  g_time.error = std::max(m < 50 ? -3.0 : -33.0, e + b);
  *step = a == 1 ? kRefreshSteps[b] : static_cast<uint32_t>(std::llround(a * b * kRefreshMs * 65536.0));
  // Can exceed 6 when a frame spans several refreshes; StoreFrameStep then leaves the game's
  // values alone.
  g_time.snapped_steps.store(a * b, std::memory_order_relaxed);
  g_time.snaps.fetch_add(1, std::memory_order_relaxed);
  g_time.row.snapped = 1;
  g_time.row.given = static_cast<uint64_t>(b);
}

// Prints the pending row and starts this step's.
[[gnu::noinline, gnu::cold]] void StartRow(double measured, uint64_t n) {
  if (g_time.row_pending) PrintRow(g_time.row);
  const double after_us =
      static_cast<double>(g_time.sources.now_ns() - g_time.sources.last_vblank_ns()) / 1000.0;
  g_time.row = StepRow{measured, n, 0, -1, after_us, 0, -1};
  g_time.row_pending = true;
}

// A row still pending is dropped, not printed.
void CloseLog() {
  if (g_time.csv != nullptr) std::fclose(g_time.csv);
  g_time.csv = nullptr;
  g_time.row_pending = false;
}

// Must stay below g_time: statics in a file are set up in order, and the constructor writes to it.
struct ReadAtStart {
  ReadAtStart() { ApplyGameTimeSwitches(std::getenv("DFMNW_GAME_TIME"), std::getenv("DFMNW_GAME_TIME_LOG")); }
} g_read_at_start;

}  // namespace

void ApplyGameTimeSwitches(const char* game_time, const char* log_path) {
  CloseLog();
  // Only a value starting with 0 turns snapping off; unset or empty leaves it on.
  g_time.snapping = game_time == nullptr || game_time[0] != '0';
  if (!g_time.snapping) std::fprintf(stderr, "[game] game time as measured (DFMNW_GAME_TIME=0)\n");
  if (log_path != nullptr && log_path[0] != '\0') {
    g_time.csv = std::fopen(log_path, "w");
    if (g_time.csv != nullptr) {
      std::fputs(kStepLogHeader, g_time.csv);
      std::fflush(g_time.csv);
    }
  }
  // Takes the present count as the baseline, so the first step doesn't count every vblank since
  // start-up.
  g_time.previous_vblanks = g_time.sources.vblank_count();
  g_time.average_ms = kRefreshMs;
  g_time.error = 0;
  g_time.snapped_steps = 0;
  g_time.given = 0;
  g_time.world_steps = 0;
  g_time.clears = 0;
  g_time.several = 0;
  g_time.snaps = 0;
  g_time.wait_ns = 0;
}

// Leaves previous_vblanks as it was; ApplyGameTimeSwitches, called afterwards, takes the baseline
// from the new source.
void SetGameTimeSourcesForTesting(const GameTimeSources* sources) {
  g_time.sources = sources != nullptr ? *sources : kVideoSources;
}

SnapTerms SnapTermsForTesting() { return SnapTerms{g_time.error, g_time.average_ms}; }

void SnapWorldStep(uint64_t* step) {
  const uint64_t v = g_time.sources.vblank_count();
  const uint64_t n = v - g_time.previous_vblanks;
  g_time.previous_vblanks = v;
  g_time.world_steps.fetch_add(1, std::memory_order_relaxed);
  // Cleared before Snap, so a step that isn't snapped can't leave the last frame's number for
  // StoreFrameStep.
  g_time.snapped_steps.store(0, std::memory_order_relaxed);
  // The low 32 bits are signed 16.16 milliseconds: 1,092,267 is 16.667 ms.
  const double measured = static_cast<int32_t>(static_cast<uint32_t>(*step)) / 65536.0;
  // Must come before Snap, which fills in fields of the row started here.
  if (g_time.csv != nullptr) StartRow(measured, n);
  if (g_time.snapping) Snap(step, n, measured);
  const int32_t given = static_cast<int32_t>(static_cast<uint32_t>(*step));
  if (given > 0) g_time.given.fetch_add(static_cast<uint64_t>(given), std::memory_order_relaxed);
}

void SnapVblankCount(uint64_t* count, double* seconds) {
  if (g_time.snapping && SixtyHz(g_time.sources.period_ns() / 1e6)) {
    const double b = *seconds * 60.0;
    const double c = std::round(b);
    // Accepts only times within 0.05 of a whole refresh: 0.0334 s is 2.004 and sets the count to
    // 2, while 0.04 s is 2.4 and leaves it.
    if (c >= 1 && c <= 6 && std::fabs(b - c) <= 0.05) *count = static_cast<uint64_t>(c);
  }
  const auto frames = static_cast<int64_t>(*count);
  g_time.row.steps = static_cast<int>(std::clamp<int64_t>(frames, 1, 8));
  if (frames > 1) g_time.several.fetch_add(1, std::memory_order_relaxed);
}

void ClearVblankCount() {
  g_time.row.steps = 0;
  g_time.clears.fetch_add(1, std::memory_order_relaxed);
}

void StoreFrameStep(PPCContext& ctx, uint8_t* base) {
  // Saved first, since the game's function may change lr.
  const uint64_t caller = ctx.lr;
  __imp__sub_824680C8(ctx, base);
  const int s = g_time.snapped_steps.load(std::memory_order_relaxed);
  if (caller != kFrameStepCaller || s < 1 || s > 6) return;
  // Written after the game's function returns, so these values are the ones that remain: two
  // refreshes store 120 ticks and 0.0333 s.
  PPC_STORE_U32(kFrameStepTicks, static_cast<uint32_t>(s * 60));
  const float seconds = static_cast<float>(s) / 60.0f;
  uint32_t bits;
  __builtin_memcpy(&bits, &seconds, sizeof bits);
  PPC_STORE_U32(kFrameStepSeconds, bits);
}

void NoteWorldStep(PPCContext& ctx, uint8_t* base) {
  // Taken before the call, which may overwrite f1.
  if (g_time.csv != nullptr) g_time.row.world_dt_ms = ctx.f1.f64 * 1000.0;
  __imp__sub_82529BE0(ctx, base);
}

void TimeGameWait(PPCContext& ctx, uint8_t* base) {
  if (diag::TimelineArmed) diag::TimelineRecord(0, ctx.r4.u32);
  const int64_t before = cpu::ReadGuestNs();
  __imp__sub_826DBBB0(ctx, base);
  const int64_t spent = cpu::ReadGuestNs() - before;
  if (spent > 0) g_time.wait_ns.fetch_add(static_cast<uint64_t>(spent), std::memory_order_relaxed);
  if (diag::TimelineArmed) diag::TimelineRecord(1, 0);
}

void GameTimeCounters(GameTimeCounts* out) {
  out->world_frames = g_time.world_steps.load(std::memory_order_relaxed);
  out->frames_without_step = g_time.clears.load(std::memory_order_relaxed);
  out->frames_with_several_steps = g_time.several.load(std::memory_order_relaxed);
  out->late_frames = g_time.snaps.load(std::memory_order_relaxed);
}

GivenTime GivenGameTime() {
  const uint64_t total = g_time.given.load(std::memory_order_relaxed);
  // The second field is the low 32 bits of the 16.16 total, so it wraps every 65,536 ms; the first
  // doesn't.
  return GivenTime{static_cast<double>(total) / 65536.0, static_cast<uint32_t>(total)};
}

uint64_t GameWaitNs() { return g_time.wait_ns.load(std::memory_order_relaxed); }

}  // namespace patches

PPC_FUNC(sub_824680C8) { patches::StoreFrameStep(ctx, base); }
PPC_FUNC(sub_82529BE0) { patches::NoteWorldStep(ctx, base); }
PPC_FUNC(sub_826DBBB0) { patches::TimeGameWait(ctx, base); }
