// The refresh grid's fit and lock over synthetic completion series from a seeded generator:
// no real time anywhere.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "video/refresh_grid.h"

namespace {

// On-screen times of a display: every `every`-th refresh at `hz`, with uniform jitter, a share
// of outliers, and an optional gap after which the grid's phase jumps.
struct Series {
  double hz = 60;
  // With `hz` = 120 and `every` = 2, samples come 60 times a second, though the grid beneath them
  // is 120 Hz.
  int every = 1;
  // Longer than the ten seconds a fit must span, so a default series gives a valid fit.
  double seconds = 12;
  // Uniform within plus or minus this value, which makes an rms of about 115 us (200 / sqrt 3),
  // well below the 500 us the tests allow.
  double jitterNs = 200'000;
  // The chance of each sample being an outlier, from 0 to 1, so the share actually drawn varies a
  // little around it.
  double outlierShare = 0;
  double outlierNs = 3'000'000;
  double gapAtSeconds = 0;  // 0: none
  double gapSeconds = 0;
  double phaseJumpNs = 0;
  uint32_t seed = 1;
};

// Feeds the series into `fit`; calls `each(t)` after every sample. Returns the last time.
template <typename Each>
int64_t Feed(video::RefreshGridFit& fit, const Series& s, Each each) {
  std::mt19937 random(s.seed);
  std::uniform_real_distribution<double> jitter(-s.jitterNs, s.jitterNs);
  std::uniform_real_distribution<double> unit(0, 1);
  const double period = 1e9 / s.hz;
  const double start = 5e9;
  int64_t t = 0;
  // `k` counts refreshes, not samples. Each time is computed from `k` afresh, so rounding errors
  // don't add up over a long series.
  for (int64_t k = 0;; k += s.every) {
    double at = start + k * period;
    // Taken before the phase jump is added, so the jump moves neither the end of the gap nor the
    // end of the series.
    const double elapsed = at - start;
    if (elapsed > s.seconds * 1e9) break;
    if (s.gapAtSeconds > 0 && elapsed > s.gapAtSeconds * 1e9) {
      // Refreshes inside the gap give no sample, but `k` keeps counting. Samples after it
      // therefore lie on the old grid plus the phase jump.
      if (elapsed < (s.gapAtSeconds + s.gapSeconds) * 1e9) continue;
      at += s.phaseJumpNs;
    }
    double offset = jitter(random);
    // An outlier replaces the jitter instead of adding to it, and falls early or late with equal
    // chance.
    if (unit(random) < s.outlierShare) offset = unit(random) < 0.5 ? -s.outlierNs : s.outlierNs;
    t = std::llround(at + offset);
    fit.AddSample(t);
    each(t);
  }
  return t;
}

int64_t Feed(video::RefreshGridFit& fit, const Series& s) {
  return Feed(fit, s, [](int64_t) {});
}

TEST(RefreshGridFit, SixtyHertzTurnsValidOnlyOnceItSpansTenSeconds) {
  video::RefreshGridFit fit;
  Series s;
  // Just short of ten seconds: the rate is already recognised (`matched`), but the fit may not be
  // used yet (`fitValid`).
  s.seconds = 9.8;
  Feed(fit, s);
  EXPECT_TRUE(fit.matched);
  EXPECT_FALSE(fit.fitValid) << "span " << fit.span;

  video::RefreshGridFit longer;
  s.seconds = 10.5;
  Feed(longer, s);
  EXPECT_TRUE(longer.fitValid) << "span " << longer.span;
  EXPECT_LT(longer.rms, 500'000.0);
  // One part in ten thousand, about 1,667 ns on a period of 16,666,667 ns.
  EXPECT_NEAR(longer.period, 1e9 / 60, 1e9 / 60 * 1e-4);
  EXPECT_EQ(longer.State().divisor, 1u);
}

TEST(RefreshGridFit, RatesMatchOnlyWithinTheirBand) {
  struct Case {
    const char* name;
    uint32_t divisor;  // 0: rate mode
    double displayHz;
    int every;
    bool matches;
  };
  // The band is 2.5 % either side of 60 Hz times the multiple: 117 to 123 Hz at 2, and 58.5 to
  // 61.5 Hz at 1, which leaves out 57 and takes in 61.
  const Case cases[] = {
      {"120 Hz, every other refresh", 2, 120.0, 2, true},
      {"117.0 Hz at multiple 2", 2, 117.0, 2, true},
      {"123.0 Hz at multiple 2", 2, 123.0, 2, true},
      {"116.9 Hz at multiple 2", 2, 116.9, 2, false},
      {"123.1 Hz at multiple 2", 2, 123.1, 2, false},
      {"57 Hz at multiple 1", 1, 57.0, 1, false},
      {"61 Hz at multiple 1", 1, 61.0, 1, true},
  };
  for (const Case& c : cases) {
    video::RefreshGridFit fit;
    // Set before feeding, because a change of divisor throws the samples away.
    fit.SetDivisor(c.divisor);
    Series s;
    s.hz = c.displayHz;
    s.every = c.every;
    // Without jitter the fitted rate is the display's own, so cases 0.1 Hz apart are decided by
    // the band and not by noise.
    s.jitterNs = 0;
    Feed(fit, s);
    EXPECT_EQ(fit.matched, c.matches) << c.name << ": " << 1e9 / fit.period << " Hz";
    EXPECT_EQ(fit.fitValid, c.matches) << c.name;
  }
}

// 60 Hz frames on a display of another rate: each is shown on the first refresh after it.
int64_t FeedOtherRate(video::RefreshGridFit& fit, double displayHz, double seconds) {
  const double refresh = 1e9 / displayHz;
  int64_t t = 0;
  for (int frame = 0; frame < seconds * 60; ++frame) {
    // The 100 us keep a frame from falling exactly on a refresh, where rounding would choose the
    // side. At 144 Hz every fifth frame would do so, as 5 x 2.4 = 12.
    const double ready = 5e9 + frame * 1e9 / 60 + 100'000;
    // At 144 Hz the first six frames land on refreshes 721, 723, 725, 728, 730 and 733. The steps
    // of 2, 2, 3, 2 and 3 average the multiple of 2.4.
    t = std::llround(std::ceil(ready / refresh) * refresh);
    fit.AddSample(t);
  }
  return t;
}

TEST(RefreshGridFit, OtherRateGridMatchesWithinItsBand) {
  // 2.5 % of 144 Hz is 3.6 Hz, so the band runs from 140.4 to 147.6 and the cases lie just inside
  // and just outside both ends.
  const struct {
    double hz;
    bool matches;
  } cases[] = {{144.0, true}, {140.5, true}, {147.5, true}, {140.2, false}, {147.8, false}};
  for (const auto& c : cases) {
    video::RefreshGridFit fit;
    // A rate that is no whole multiple of 60 is marked by divisor 0, and `multiple` then holds the
    // fraction.
    fit.SetRate(144.0);
    EXPECT_EQ(fit.divisor, 0u);
    EXPECT_DOUBLE_EQ(fit.multiple, 2.4);
    FeedOtherRate(fit, c.hz, 12);
    EXPECT_EQ(fit.matched, c.matches) << c.hz << " Hz: fitted " << 1e9 / fit.period;
    EXPECT_EQ(fit.State().divisor, 0u);
  }
}

// The setters clear the fit only when the resulting multiple differs from the current one. A
// rejected argument becomes 1, so it keeps a fit made at 1 but clears one made at 2.
TEST(RefreshGridFit, DivisorAndRateChangesClearTheFit) {
  video::RefreshGridFit fit;
  Feed(fit, Series{});
  ASSERT_TRUE(fit.fitValid);
  fit.SetDivisor(1);  // already so: kept
  EXPECT_TRUE(fit.fitValid);
  fit.SetDivisor(9);  // out of range: 1, kept
  EXPECT_TRUE(fit.fitValid);
  fit.SetRate(0);  // falls back to 1: kept
  EXPECT_TRUE(fit.fitValid);
  fit.SetDivisor(2);
  EXPECT_FALSE(fit.fitValid);
  EXPECT_TRUE(fit.samples.empty());
  EXPECT_EQ(fit.period, 0.0);
  EXPECT_EQ(fit.multiple, 2.0);

  Feed(fit, Series{.hz = 120, .every = 2});
  ASSERT_TRUE(fit.fitValid);
  fit.SetRate(30);  // below 0.975 x 60: back to 1, cleared
  EXPECT_EQ(fit.divisor, 1u);
  EXPECT_FALSE(fit.fitValid);
  EXPECT_TRUE(fit.samples.empty());
  fit.SetRate(144);
  fit.SetRate(144);  // the same rate keeps what was measured since
  EXPECT_EQ(fit.divisor, 0u);
}

TEST(RefreshGridFit, AGapOpensASegmentWithItsOwnIntercept) {
  video::RefreshGridFit fit;
  Series s;
  s.seconds = 13;
  s.gapAtSeconds = 6;
  s.gapSeconds = 1;  // 60 refreshes, more than 8
  // About a third of a refresh. A single straight line through both halves would miss one of them
  // by that much, so the fit stays valid only if each segment has its own intercept while sharing
  // the period.
  s.phaseJumpNs = 5'300'000;
  Feed(fit, s);
  EXPECT_EQ(fit.samples.front().segment, 0);
  EXPECT_EQ(fit.samples.back().segment, 1);
  EXPECT_TRUE(fit.fitValid);
  EXPECT_LT(fit.rms, 500'000.0);
  EXPECT_NEAR(fit.period, 1e9 / 60, 1e9 / 60 * 1e-4);
  // 13 s less the 1 s gap: time without samples doesn't count towards the span a valid fit needs.
  EXPECT_NEAR(fit.span, 12e9, 0.1e9);

  // A short gap is counted in refreshes, within the segment.
  video::RefreshGridFit shortGap;
  // 0.1 s is 6 refreshes at 60 Hz, short enough to number the samples across the gap.
  Feed(shortGap, Series{.gapAtSeconds = 6, .gapSeconds = 0.1});
  EXPECT_EQ(shortGap.samples.back().segment, 0);
  EXPECT_TRUE(shortGap.fitValid);
}

TEST(RefreshGridFit, OutliersAreSetAsideUpToATenth) {
  const struct {
    double share;
    bool taken;
  } cases[] = {{0.08, true}, {0.15, false}};
  // The fixed seed matters here, since the share drawn from some 721 samples must stay on the
  // intended side of a tenth.
  for (const auto& c : cases) {
    video::RefreshGridFit fit;
    Feed(fit, Series{.jitterNs = 100'000, .outlierShare = c.share, .seed = 7});
    EXPECT_EQ(fit.fitValid, c.taken) << c.share << ": " << fit.setAside << " of " << fit.samplesUsed;
    if (c.taken) {
      // Shows that the outliers really were set aside, and not merely absorbed by a loose fit.
      EXPECT_GT(fit.setAside, fit.samplesUsed * 0.05);
      EXPECT_LT(fit.rms, 500'000.0);
    }
  }
}

TEST(RefreshGridFit, TheWindowHoldsTheLastTwentySeconds) {
  video::RefreshGridFit fit;
  const int64_t last = Feed(fit, Series{.seconds = 30});
  // The oldest sample kept lies between 19.9 and 20 s before the newest, so the window is neither
  // longer nor noticeably shorter than it should be.
  EXPECT_GE(fit.samples.front().time, last - 20'000'000'000);
  EXPECT_LT(fit.samples.front().time, last - 19'900'000'000);
  EXPECT_EQ(fit.samplesUsed, fit.samples.size());
  EXPECT_TRUE(fit.fitValid);

  // Fewer than 720 samples are all kept, however old.
  video::RefreshGridFit slow;
  // Every fourth refresh at 60 Hz is 15 samples a second. Ending at 39.99 s stops before the
  // sample at 40 s, which leaves numbers 0 to 599, or 600 samples.
  Feed(slow, Series{.every = 4, .seconds = 39.99});
  EXPECT_EQ(slow.samples.size(), 600u);
}

TEST(RefreshGridFit, OnlyTheLastThreeSecondsFitAfterTheRateChanged) {
  video::RefreshGridFit fit;
  int64_t t = Feed(fit, Series{.hz = 60, .seconds = 15});
  ASSERT_TRUE(fit.fitValid);
  // Now 61 Hz: the whole window no longer fits in one line, the recent part does.
  for (int k = 1; k <= 61 * 4; ++k) fit.AddSample(t + std::llround(k * 1e9 / 61));
  EXPECT_TRUE(fit.matched);
  // The new rate has run for 4 s, so the last three seconds hold 61 Hz samples alone. A line
  // through old and new samples together would give a rate between the two.
  EXPECT_NEAR(1e9 / fit.period, 61.0, 0.01);
  EXPECT_GT(fit.samples.front().time, t - 1'000'000'000) << "the older 60 Hz samples were dropped";
}

// --- the lock ---

constexpr double kPeriod = 16'666'667;

// Builds the fit's result by hand, so the lock tests can choose period, phase and multiple exactly
// without feeding samples.
video::RefreshGridFitState ValidFit(uint32_t n, double period = kPeriod, int64_t phase = 0) {
  video::RefreshGridFitState f;
  f.fitValid = true;
  f.period = period;
  f.phase = phase;
  f.rms = 100'000;
  f.samplesUsed = 720;
  f.span = 12e9;
  f.divisor = n;
  return f;
}

// A previous vblank whose next-but-one, less the target offset, lies `distance` ns before a
// grid line (so the lock measures d = distance).
int64_t VblankAt(int64_t line, uint32_t n, double distance, double period = kPeriod) {
  const double v = n * period;
  return std::llround(line * period - distance - v - (v - 1'000'000));
}

TEST(RefreshGridLock, FreeRunsUntilTheFitIsValid) {
  video::RefreshGrid grid;
  // The step is the same from any starting time, large ones included, so without a lock nothing
  // depends on where the grid lies.
  for (int64_t t : {int64_t{0}, int64_t{123'456'789}, int64_t{1} << 50}) EXPECT_EQ(grid.NextVblank(t), t + 16'667'000);
  EXPECT_EQ(grid.VblankPeriod(), 16'667'000.0);
  EXPECT_FALSE(grid.Snapshot().locked);
  EXPECT_EQ(grid.PresentHoldMultiple(), 1);
}

TEST(RefreshGridLock, SteersAtMostFiftyMicrosecondsAVblankOntoTheTarget) {
  video::RefreshGrid grid;
  grid.TakeFit(ValidFit(1));
  // 1.2 ms off at 50 us a vblank takes 24 vblanks to close, so the 40 below are enough to arrive
  // and stay.
  int64_t t = VblankAt(1000, 1, 1'200'000);
  double lastDistance = 1e18;
  for (int i = 0; i < 40; ++i) {
    const int64_t next = grid.NextVblank(t);
    // The extra half nanosecond allows for rounding to whole nanoseconds.
    EXPECT_LE(std::fabs(next - t - kPeriod), 50'000.5) << i;
    const double d = std::fabs(grid.Snapshot().lastDistance);
    EXPECT_LE(d, lastDistance + 1) << i;
    lastDistance = d;
    t = next;
  }
  EXPECT_LE(lastDistance, 50'000.0);
  const auto s = grid.Snapshot();
  EXPECT_TRUE(s.locked);
  EXPECT_DOUBLE_EQ(s.targetOffset, kPeriod - 1'000'000);
  EXPECT_DOUBLE_EQ(grid.VblankPeriod(), kPeriod);
}

TEST(RefreshGridLock, ThreeHundredThirtyFourFarVblanksAbandonForTheRun) {
  video::RefreshGrid grid;
  grid.TakeFit(ValidFit(1));
  // Each vblank is placed 2 ms off anew instead of continuing from the returned time, so steering
  // never gets to close the distance.
  for (int i = 0; i < 333; ++i) grid.NextVblank(VblankAt(1000 + i, 1, 2'000'000));
  EXPECT_TRUE(grid.Snapshot().locked);
  const int64_t t = VblankAt(2000, 1, 2'000'000);
  // The 334th far vblank gives up the lock and already runs free itself. The valid fit taken
  // afterwards doesn't bring the lock back.
  EXPECT_EQ(grid.NextVblank(t), t + 16'667'000);
  EXPECT_TRUE(grid.Snapshot().abandoned);
  grid.TakeFit(ValidFit(1));
  EXPECT_EQ(grid.NextVblank(VblankAt(3000, 1, 0)), VblankAt(3000, 1, 0) + 16'667'000);
  EXPECT_FALSE(grid.Snapshot().locked);
}

TEST(RefreshGridLock, AtTwoRefreshesAnAccumulatedCorrectionAbandons) {
  const double period = 8'333'333;
  video::RefreshGrid grid;
  grid.TakeFit(ValidFit(2, period));
  grid.NextVblank(VblankAt(100, 2, 0, period));
  EXPECT_DOUBLE_EQ(grid.VblankPeriod(), 2 * period);
  // Near every time, but always pulled the same way: 45 us x 556 > 1.5 periods.
  int abandonedAt = 0;
  for (int i = 1; i <= 600 && !abandonedAt; ++i) {
    grid.NextVblank(VblankAt(200 + 2 * i, 2, 45'000, period));
    if (grid.Snapshot().abandoned) abandonedAt = i;
  }
  // 278 corrections of 45 us make 12.51 ms, the first sum above 1.5 periods of 8,333,333 ns (12.5
  // ms); 277 make 12.465 ms. The vblank before the loop was on target and added nothing.
  EXPECT_EQ(abandonedAt, 278);
  EXPECT_DOUBLE_EQ(grid.VblankPeriod(), 16'667'000.0);
}

// Locks at N = 1 and makes `near` vblanks on the target.
void LockNear(video::RefreshGrid& grid, uint32_t n, int nearVblanks, double period = kPeriod) {
  // Every vblank is on the target, so they all count as near and leave no correction behind. The
  // lines lie `n` apart, as successive vblanks do.
  grid.TakeFit(ValidFit(n, period));
  for (int i = 0; i < nearVblanks; ++i) grid.NextVblank(VblankAt(100 + n * i, n, 0, period));
}

TEST(RefreshGridLock, PhaseSearchShiftsARefreshLaterAndPaysItOut) {
  video::RefreshGrid grid;
  LockNear(grid, 1, 120);
  const double offset = kPeriod - 1'000'000;
  for (int i = 0; i < 120; ++i) {
    // Checked before each completion is noted, so the last pass shows that 119 late ones don't yet
    // cause a shift; the 120th does.
    EXPECT_EQ(grid.Snapshot().shiftsMade, 0u) << i;
    const int64_t a = 10'000'000'000 + i * 16'666'667LL;
    grid.NoteCompletion(a, a + 2'000'000, a + std::llround(offset + kPeriod), 0);
  }
  EXPECT_EQ(grid.Snapshot().shiftsMade, 1u);
  EXPECT_EQ(grid.Snapshot().completions, 120u);

  // The pending period is paid out 50 us a vblank, then steering resumes.
  int64_t t = VblankAt(5000, 1, 0);
  double paid = 0;
  // 16,666,667 / 50,000 is 333.3, so the whole refresh is paid out after 334 vblanks, the last of
  // which pays only the rest.
  for (int i = 0; i < 334; ++i) {
    const int64_t next = grid.NextVblank(t);
    paid += static_cast<double>(next - t) - kPeriod;
    EXPECT_LE(static_cast<double>(next - t) - kPeriod, 50'000.5);
    t = next;
  }
  // Allows one nanosecond of rounding for each vblank.
  EXPECT_NEAR(paid, kPeriod, 334);
  // With nothing left to pay and the vblank on its target, the step is exactly one period again.
  EXPECT_EQ(grid.NextVblank(VblankAt(9000, 1, 0)), VblankAt(9000, 1, 0) + std::llround(kPeriod));
  EXPECT_EQ(grid.Snapshot().shiftsMade, 1u);
}

TEST(RefreshGridLock, ResetLockForgetsTheNearVblanksAndTheLastCompletion) {
  video::RefreshGrid grid;
  LockNear(grid, 1, 120);
  grid.ResetLock();
  const double offset = kPeriod - 1'000'000;
  // More late completions than the 120 that made a shift in the test above, so only the missing
  // near vblanks can hold the shift back.
  for (int i = 0; i < 200; ++i) {
    const int64_t a = 10'000'000'000 + i * 16'666'667LL;
    grid.NoteCompletion(a, a, a + std::llround(offset + kPeriod), 0);
  }
  EXPECT_EQ(grid.Snapshot().shiftsMade, 0u) << "no near vblanks since the reset";

  const double p = 8'333'333;
  video::RefreshGrid two;
  LockNear(two, 2, 1, p);
  const int64_t a = std::llround(1000 * p) + 1000;
  // The two on-screen times lie two refreshes apart, as they should at N = 2. The first has
  // nothing to be compared with, so the pair counts as one exact interval.
  two.NoteCompletion(a, a, a + std::llround(p), a);
  two.NoteCompletion(a + std::llround(2 * p), a, a + std::llround(3 * p), a);
  EXPECT_EQ(two.Snapshot().exact, 1u);
  two.ResetLock();
  // Again two refreshes after the one before, but the reset leaves no earlier time to measure
  // from, so the count doesn't move.
  two.NoteCompletion(a + std::llround(4 * p), a, a + std::llround(5 * p), a);
  EXPECT_EQ(two.Snapshot().exact, 1u) << "the last on-screen time was forgotten";
}

// Completions at N = 2 on a 120 Hz grid: `a` just after refresh k, shown on `shownRefresh`
// relative to h (the refresh N after a's), ready at `ready`.
struct SlotDriver {
  static constexpr double p = 8'333'333;
  video::RefreshGrid grid;
  int64_t k = 1000;
  // The slot logic needs a locked grid, so every driver starts with 120 vblanks on the target.
  SlotDriver() { LockNear(grid, 2, 120, p); }
  void Complete(double shownRefresh, bool early) {
    const int64_t a = std::llround(k * p) + 1000;
    // The refresh two after the one `a` follows. A `shownRefresh` of -1 is thus one refresh after
    // `a`'s, and 0 is two after it.
    const double h = (k + 2) * p;
    const int64_t ready = early ? a : std::llround(h);
    grid.NoteCompletion(a, ready, std::llround(h + shownRefresh * p), ready);
    // One frame lasts two refreshes, so successive calls give an unbroken run of completions.
    k += 2;
  }
};

TEST(RefreshGridLock, TheSlotRisesOnLatesAndFallsOnEarlyRunsWithBackOff) {
  SlotDriver d;
  EXPECT_EQ(d.grid.Snapshot().slotShift, -1);
  // Together with the two late ones that follow, this makes 120 completions.
  for (int i = 0; i < 118; ++i) d.Complete(-1, false);
  d.Complete(0, false);
  d.Complete(0, false);
  auto s = d.grid.Snapshot();
  EXPECT_EQ(s.slotShift, 0);
  EXPECT_EQ(s.slotChanges, 1u);
  EXPECT_EQ(s.latesAtRaise, 2u);

  // The same on-screen refresh as before, but ready far ahead of it: that is what lets the slot
  // fall, one completion short of the 600 here.
  for (int i = 0; i < 599; ++i) d.Complete(-1, true);
  EXPECT_EQ(d.grid.Snapshot().slotShift, 0);
  d.Complete(-1, true);
  EXPECT_EQ(d.grid.Snapshot().slotShift, -1) << "600 early completions lower it";

  // Raised again within 360 checks of the lowering: the next lowering needs 1,200.
  for (int i = 0; i < 118; ++i) d.Complete(-1, false);
  d.Complete(0, false);
  d.Complete(0, false);
  EXPECT_EQ(d.grid.Snapshot().slotShift, 0);
  for (int i = 0; i < 1199; ++i) d.Complete(-1, true);
  EXPECT_EQ(d.grid.Snapshot().slotShift, 0);
  d.Complete(-1, true);
  EXPECT_EQ(d.grid.Snapshot().slotShift, -1);
  // Up, down, up and down again.
  EXPECT_EQ(d.grid.Snapshot().slotChanges, 4u);
}

TEST(RefreshGridLock, HeldPresentsShownAtOnceAbandonTheLock) {
  const struct {
    int shownAtOnce;
    bool abandons;
  } cases[] = {{20, true}, {19, false}};
  for (const auto& c : cases) {
    SlotDriver d;
    for (int i = 0; i < 30; ++i) {
      const int64_t a = std::llround(d.k * SlotDriver::p) + 1000;
      const int64_t presented = a + 3'000'000;
      // The frame was ready at `a` but presented 3 ms later. Shown 1 ms after that, it appeared at
      // once instead of waiting for a refresh; with 6 ms it did wait. Of 30, 20 shown at once give
      // up the lock and 19 don't.
      const int64_t shown = presented + (i < c.shownAtOnce ? 1'000'000 : 6'000'000);
      d.grid.NoteCompletion(a, presented, shown, a);
      d.k += 2;
    }
    EXPECT_EQ(d.grid.Snapshot().abandoned, c.abandons) << c.shownAtOnce;
    EXPECT_EQ(d.grid.Snapshot().locked, true) << "until the next vblank";
    // Giving up is noted with the completion, but the locked state changes only when the next
    // vblank is computed. The time passed in doesn't matter for that.
    d.grid.NextVblank(0);
    EXPECT_EQ(d.grid.Snapshot().locked, !c.abandons);
  }
}

TEST(RefreshGridLock, DesiredPresentTimeAndHoldMultiple) {
  const double p = 8'333'333;
  const int64_t phase = 1'000'000;
  const int64_t a = phase + 10 * 8'333'333 + 100;
  struct Case {
    const char* name;
    uint32_t n;
    bool lock;
    bool hold;
    int64_t vblank;
    double between;
    int64_t desired;
    int holdMultiple;
  };
  const Case cases[] = {
      {"a game frame, slot one before N", 2, true, true, a, 0, 84'583'330, 2},
      {"half-way in-between picture", 2, true, true, a, 0.5, 92'916'663, 2},
      {"no vblank", 2, true, true, 0, 0, 0, 2},
      {"hold off", 2, true, false, a, 0, 0, 1},
      {"not locked", 2, false, true, a, 0, 0, 1},
      {"N = 1", 1, true, true, a, 0, 0, 1},
      {"N = 3, slot two before N", 3, true, true, a, 0, 84'583'330, 3},
  };
  for (const Case& c : cases) {
    video::RefreshGrid grid;
    auto fit = ValidFit(c.n, p, phase);
    // The "not locked" case differs only here: the grid gets the same fit, marked as not valid.
    fit.fitValid = c.lock;
    grid.TakeFit(fit);
    grid.SetPresentHold(c.hold);
    grid.NextVblank(0);
    EXPECT_EQ(grid.DesiredPresentTime(c.vblank, c.between), c.desired) << c.name;
    EXPECT_EQ(grid.PresentHoldMultiple(), c.holdMultiple) << c.name;
  }
}

TEST(VblankTimingRings, KeepTheLast3600AndSummarise) {
  video::VblankTimingRings rings;
  EXPECT_EQ(rings.Summary().count, 0u);
  // Lateness and handler time get different values, so mixing up the two rings would show in the
  // summary.
  for (int i = 0; i < 3600; ++i) rings.Push(i, 2 * i);
  for (int i = 0; i < 100; ++i) rings.Push(100'000 + i, 7);  // overwrites the 100 oldest
  const auto s = rings.Summary();
  EXPECT_EQ(s.count, 3600u);
  EXPECT_EQ(s.latenessMax, 100'099);
  EXPECT_EQ(s.latenessMedian, 1900);  // index 1800 of 100..3599 then the new ones
  EXPECT_EQ(s.lateness99, 100'064);  // index 3564
  // Sorted on its own, the handler ring starts with the hundred 7s, followed by 200, 202 and so
  // on. Index 3564 is therefore 2 x (100 + 3464) = 7128.
  EXPECT_EQ(s.handler99, 2 * 3564);
}

// The second argument is in thousandths and the index is n x p / 1000 into the sorted values: for
// four values, 500 gives index 2. An empty list gives 0, so callers needn't check for it.
TEST(VblankTimingRings, PercentileIndexing) {
  EXPECT_EQ(video::Percentile(std::vector<int64_t>{}, 500), 0);
  EXPECT_EQ(video::Percentile(std::vector<int64_t>{5}, 990), 5);
  EXPECT_EQ(video::Percentile(std::vector<int64_t>{4, 1, 3, 2}, 500), 3);   // index 2
  EXPECT_EQ(video::Percentile(std::vector<int64_t>{4, 1, 3, 2}, 1000), 4);  // clamped to n - 1
  EXPECT_EQ(video::Percentile(std::vector<int64_t>{4, 1, 3, 2}, 0), 1);
}

TEST(VblankTicks, NoteVblankKeepsTheTickAndCounts) {
  // The count belongs to the whole process and other tests may have raised it, so only the
  // difference is checked.
  const uint64_t before = video::VblankCount();
  video::NoteVblank(42);
  video::NoteVblank(77);
  EXPECT_EQ(video::VblankCount() - before, 2u);
  EXPECT_EQ(video::LastVblank(), 77);
  EXPECT_FALSE(video::SmoothMotionAvailable());
}

}  // namespace
