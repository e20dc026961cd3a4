// The present thread's pass with a scripted wait and clock: what is waited for again, dropped
// or measured, the log rows, the missed refreshes and the other-rate grid's loss.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "video/present_thread.h"

namespace {

// A made-up handle: the scripted wait only compares it, so it needs to be non-null and the same
// throughout.
const VkSwapchainKHR kSwapchain = reinterpret_cast<VkSwapchainKHR>(uintptr_t{0x5000});

// A pass's world: its own queue, target and grid; the wait answers from a script and the
// clock gives t0 and then t1 = t0 + the wait's length.
struct Harness {
  video::PresentQueue queue;
  video::PresentWaitTarget target;
  video::RefreshGrid grid;
  video::PresentThreadState state;
  // At most one answer per pass: Pass adds it before the pass runs, and the wait hook takes it.
  std::deque<VkResult> results;
  std::vector<uint64_t> waitedIds;
  // Holds two readings per pass. A pass that read the clock a third time would call front() on an
  // empty deque, so PresentThreadPass may ask for the time at most twice.
  std::deque<int64_t> clock;
  std::FILE* log = std::tmpfile();
  video::DisplayRefresh display;
  int64_t lastResume = 0;
  std::function<void()> duringWait;  // what happens while the wait blocks

  Harness() {
    target.swapchain = kSwapchain;
    // The same number as Push's default generation, so a record belongs to the current swapchain
    // unless a test says otherwise.
    target.generation = 3;
  }
  ~Harness() { std::fclose(log); }

  // The presented and ready times are made from the id, so that a log row shows which record and
  // which field it came from: id 1 gives 1001 and 901.
  void Push(uint64_t id, int64_t vblank = 0, float between = 0, uint64_t generation = 3) {
    video::PresentRecord r;
    r.id = id;
    r.generation = generation;
    r.presented = 1'000 + static_cast<int64_t>(id);
    r.vblank = vblank;
    r.ready = 900 + static_cast<int64_t>(id);
    r.between = between;
    video::PushPresent(queue, r);
  }
  // One pass whose wait returns `result` after `waitNs`, ending at `t1`.
  void Pass(VkResult result, int64_t t1, int64_t waitNs = 2'000'000) {
    results.push_back(result);
    // For example, t1 = 1'000'000'000 with a wait of 50'000 gives the readings 999'950'000 and
    // 1'000'000'000.
    clock = {t1 - waitNs, t1};
    video::PresentPassHooks hooks;
    hooks.queue = &queue;
    hooks.target = &target;
    hooks.grid = &grid;
    hooks.wait = [this](VkSwapchainKHR swapchain, uint64_t id, uint64_t timeout) {
      EXPECT_EQ(swapchain, kSwapchain);
      EXPECT_EQ(timeout, 50'000'000u);
      waitedIds.push_back(id);
      // Runs before the result is handed back, so a change made here is seen by whatever the pass
      // reads after the wait, and missed by anything it read before.
      if (duringWait) duringWait();
      const VkResult r = results.front();
      results.pop_front();
      return r;
    };
    hooks.now = [this] {
      const int64_t t = clock.front();
      clock.pop_front();
      return t;
    };
    hooks.display = [this] { return display; };
    hooks.lastResume = [this] { return lastResume; };
    hooks.log = log;
    video::PresentThreadPass(state, hooks);
    // A pass that drops its record without waiting leaves its answer unused; kept, it would answer
    // the next pass's wait.
    results.clear();
  }
  std::vector<std::string> Rows() {
    // A stream that was written to must be flushed or repositioned before it is read.
    std::fflush(log);
    std::rewind(log);
    std::vector<std::string> rows;
    char line[512];
    while (std::fgets(line, sizeof line, log)) rows.emplace_back(line);
    // Back to the end, so that later passes append their rows; C also asks for a reposition
    // between reading and writing. Each call returns all rows since the Harness was made.
    std::fseek(log, 0, SEEK_END);
    return rows;
  }
};

// With eight queued, both passes wait for id 1 and keep it. The ninth makes the next time-out drop
// the front record, which leaves eight, starting at id 2.
TEST(PresentThread, ATimeOutWaitsAgainUntilNineAreQueued) {
  Harness h;
  for (uint64_t id = 1; id <= 8; ++id) h.Push(id);
  h.Pass(VK_TIMEOUT, 1'000'000'000);
  h.Pass(VK_TIMEOUT, 1'050'000'000);
  EXPECT_EQ(h.waitedIds, (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(h.queue.records.size(), 8u);
  h.Push(9);
  h.Pass(VK_TIMEOUT, 1'100'000'000);
  EXPECT_EQ(h.queue.records.size(), 8u);
  EXPECT_EQ(h.queue.records.front().id, 2u) << "the ninth queued drops the one timed out";
  EXPECT_TRUE(h.Rows().empty()) << "nothing measured";
}

// Equal generations aren't enough: 0 on both sides means no swapchain, and that record is dropped
// too. The wait must not be reached at all, although a VK_SUCCESS is ready for it.
TEST(PresentThread, ARecordOfAReplacedSwapchainIsDroppedUnmeasured) {
  const struct {
    const char* name;
    uint64_t recordGeneration;
    uint64_t targetGeneration;
  } cases[] = {{"an older generation", 2, 3}, {"no generation", 0, 0}, {"no swapchain now", 3, 0}};
  for (const auto& c : cases) {
    Harness h;
    h.target.generation = c.targetGeneration;
    h.Push(1, 0, 0, c.recordGeneration);
    h.Pass(VK_SUCCESS, 1'000'000'000);
    EXPECT_TRUE(h.waitedIds.empty()) << c.name;
    EXPECT_TRUE(h.queue.records.empty()) << c.name;
    EXPECT_TRUE(h.Rows().empty()) << c.name;
  }
}

// The limit lies between the two lengths: a wait of 50'000 ns counts as not blocked (timed is 0)
// and one of 50'001 ns as blocked (timed is 1). Both write a row, but just the second adds a
// sample.
TEST(PresentThread, OnlyAWaitThatBlockedFeedsTheGrid) {
  Harness h;
  h.Push(1);
  h.Pass(VK_SUCCESS, 1'000'000'000, 50'000);
  h.Push(2);
  h.Pass(VK_SUBOPTIMAL_KHR, 1'016'666'667, 50'001);
  h.Push(3);
  h.Pass(VK_ERROR_DEVICE_LOST, 1'033'333'333);
  const auto rows = h.Rows();
  ASSERT_EQ(rows.size(), 2u) << "a failed wait writes no row";
  EXPECT_EQ(rows[0], "1,0,1001,1000000000,0,0,0.0,0,0,901,1,0.000,0\n");
  // The first 28 characters end after period_ns, which is still 0.0 because one sample gives no
  // valid fit; the columns after it are left open.
  EXPECT_EQ(rows[1].substr(0, 28), "2,0,1002,1016666667,1,0,0.0,");
  EXPECT_EQ(h.state.display.samples.size(), 1u);
  EXPECT_TRUE(h.queue.records.empty());
}

TEST(PresentThread, LogRowsHoldThirteenColumnsInOrder) {
  EXPECT_STREQ(video::PresentLogHeader(),
               "id,vblank,presented,on_screen,timed,fit_valid,period_ns,grid_ns,rms_ns,ready,multiple,between,desired\n");
  video::RefreshGridFit fit;
  fit.fitValid = true;
  fit.period = 8'333'333.25;
  fit.phase = 123'456'789'012;
  fit.rms = 41'234.6;
  fit.reportedDivisor = 2;
  // In field order: id, generation, presented, vblank, ready, between, desired. The largest id and
  // a negative time show that the columns keep their signedness; the generation, 4, has no column.
  video::PresentRecord r{18'446'744'073'709'551'615ull, 4, -5, 6'000'000'000, 7, 0.25f, 0};
  // The period is rounded to one decimal (8333333.25 prints as 8333333.2) and the rms to a whole
  // number (41234.6 as 41235). The phase fills grid_ns, and reportedDivisor fills multiple.
  EXPECT_EQ(video::PresentLogRow(r, 9'000'000'001, true, fit),
            "18446744073709551615,6000000000,-5,9000000001,1,1,8333333.2,123456789012,41235,7,2,0.250,0\n");
  std::stringstream columns(video::PresentLogRow(r, 1, false, fit));
  int count = 0;
  for (std::string cell; std::getline(columns, cell, ',');) ++count;
  EXPECT_EQ(count, 13);
}

TEST(PresentThread, MissedRefreshesOfGameFrames) {
  const int64_t r = 16'667'000;  // the free-running vblank
  struct Case {
    const char* name;
    int64_t shownAfter;   // since the previous game frame's on-screen time
    int64_t vblankAfter;  // since its vblank
    int64_t lastResume;   // relative to the second frame's vblank; 1: after it
    uint64_t missed;
  };
  // The refreshes gone by are set against the vblanks gone by. 50 ms is three refreshes of 16.67
  // ms: with one vblank between the frames two were missed, with three vblanks none.
  const Case cases[] = {
      {"on the next refresh", 16'666'667, r, -1, 0},
      {"50 ms later, one vblank on", 50'000'000, r, -1, 2},
      {"50 ms later, three vblanks on", 50'000'000, 3 * r, -1, 0},
      {"a gap over 0.5 s", 600'000'000, r, -1, 0},
      {"its vblank before the last resume", 50'000'000, r, 1, 0},
  };
  for (const Case& c : cases) {
    Harness h;
    const int64_t vblank = 10'000'000'000;
    h.Push(1, vblank);
    h.Pass(VK_SUCCESS, 20'000'000'000);
    // The counters belong to the whole program and keep what earlier cases added, so the
    // difference is compared.
    const uint64_t before = video::Counters().missedRefreshes.load();
    // One nanosecond either side of the second frame's vblank: -1 puts the resume just before it
    // and the frame is judged, 1 just after it and the frame isn't.
    h.lastResume = vblank + c.vblankAfter + c.lastResume;
    h.Push(2, vblank + c.vblankAfter);
    h.Pass(VK_SUCCESS, 20'000'000'000 + c.shownAfter);
    EXPECT_EQ(video::Counters().missedRefreshes.load() - before, c.missed) << c.name;
  }

  // A vblank before the last resume forgets the last on-screen time: the frame after it
  // counts nothing however late.
  Harness h;
  const uint64_t framesBefore = video::Counters().gameFramesCompleted.load();
  const uint64_t betweenBefore = video::Counters().betweenCompleted.load();
  h.Push(1, 10'000'000'000);
  h.Pass(VK_SUCCESS, 20'000'000'000);
  // Between the vblanks of the second frame (10.017 s) and the third (11.017 s), so the second is
  // the one stamped before the resume.
  h.lastResume = 11'000'000'000;
  h.Push(2, 10'016'667'000);
  h.Pass(VK_SUCCESS, 20'016'666'667);
  const uint64_t before = video::Counters().missedRefreshes.load();
  h.Push(3, 11'016'667'000);
  h.Pass(VK_SUCCESS, 20'100'000'000);
  EXPECT_EQ(video::Counters().missedRefreshes.load(), before);
  // Counted apart from the game frames: the three before it make gameFramesCompleted grow by 3,
  // the one the resume disqualified included, and this one adds to betweenCompleted.
  h.Push(4, 0, 0.5f);  // an in-between picture
  h.Pass(VK_SUCCESS, 20'108'333'333);
  EXPECT_EQ(video::Counters().gameFramesCompleted.load() - framesBefore, 3u);
  EXPECT_EQ(video::Counters().betweenCompleted.load() - betweenBefore, 1u);
}

// The display state and the last resume are read when the wait returns: a wait that blocked
// across a resume judges its picture against that resume, and a display change made meanwhile
// counts for this completion.
TEST(PresentThread, WhatChangedDuringTheWaitCountsForItsCompletion) {
  const int64_t vblank = 10'000'000'000;
  {
    SCOPED_TRACE("a resume during the wait");
    Harness h;
    h.Push(1, vblank);
    h.Pass(VK_SUCCESS, 20'000'000'000);
    const uint64_t before = video::Counters().missedRefreshes.load();
    // Stamped before the suspension, shown after the resume.
    h.duringWait = [&] { h.lastResume = vblank + 1'000'000'000; };
    h.Push(2, vblank + 16'667'000);
    h.Pass(VK_SUCCESS, 20'300'000'000);
    EXPECT_EQ(video::Counters().missedRefreshes.load(), before);
    EXPECT_FALSE(h.state.hasLastOnScreen) << "the gap across the suspension isn't measured";
  }
  {
    SCOPED_TRACE("a new refresh multiple during the wait");
    Harness h;
    h.duringWait = [&] { h.display.multiple = 2; };
    h.Push(1);
    h.Pass(VK_SUCCESS, 1'000'000'000);
    EXPECT_EQ(h.state.display.divisor, 2u);
  }
}

// Feeds 60 Hz game frames shown on a 144 Hz display until the other-rate grid is valid.
int64_t FeedUntilOtherRateValid(Harness& h, int64_t start, uint64_t& id) {
  const double refresh = 1e9 / 144;
  int64_t t = start;
  // At most 900 frames, 15 s of game time. The loop can end without a valid grid, so the callers
  // assert fitValid afterwards.
  for (int frame = 0; frame < 900 && !h.state.otherRate.fitValid; ++frame) {
    // Each frame is shown at the first 144 Hz refresh at or after its 60 Hz time. From 5 s, the
    // second frame is due at refresh 722.4 and shown at 723, so frames come two or three refreshes
    // apart.
    t = std::llround(std::ceil((start + frame * 1e9 / 60) / refresh) * refresh);
    h.Push(++id);
    h.Pass(VK_SUCCESS, t);
  }
  // The completion that made the grid valid, which is the time OtherRateGridValidSince then gives.
  return t;
}

TEST(PresentThread, TheOtherRateGridIsLostOffItAndOnAGap) {
  Harness h;
  h.display.rate = 144;
  h.display.offGridRate = 144;
  h.display.periodNs = 1e9 / 144;
  uint64_t id = 0;
  test_support::StderrCapture capture;
  int64_t t = FeedUntilOtherRateValid(h, 5'000'000'000, id);
  ASSERT_TRUE(h.state.otherRate.fitValid);
  EXPECT_EQ(video::OtherRateGridValidSince(), t);
  EXPECT_EQ(capture.Take(), "");

  // Completions 3 ms off the grid, 4 among 32.
  const double refresh = 1e9 / 144;
  // Frames at i = 8, 16, 24 and 32 come 3 ms after a refresh, far off in a period of 6.94 ms; the
  // other 28 lie on the grid.
  for (int i = 1; i <= 32; ++i) {
    const int64_t on = std::llround(std::round((t + i * 1e9 / 60) / refresh) * refresh) + (i % 8 == 0 ? 3'000'000 : 0);
    h.Push(++id);
    h.Pass(VK_SUCCESS, on);
  }
  EXPECT_EQ(capture.Take(),
            "[vblank] the 144.00 Hz refresh grid lost (completions off it): measured again before pictures are drawn "
            "for it\n");
  EXPECT_FALSE(h.state.otherRate.fitValid);
  EXPECT_EQ(video::OtherRateGridValidSince(), 0);

  // The 32 frames above took about 533 ms from t, so a start one second after t lies later than
  // the last completion.
  t = FeedUntilOtherRateValid(h, t + 1'000'000'000, id);
  ASSERT_TRUE(h.state.otherRate.fitValid);
  EXPECT_EQ(capture.Take(), "");
  h.Push(++id);
  // One completion 3.1 s after the last is enough to lose the grid, and the message names the gap
  // as the cause.
  h.Pass(VK_SUCCESS, t + 3'100'000'000);
  EXPECT_EQ(capture.Take(),
            "[vblank] the 144.00 Hz refresh grid lost (a gap in completions): measured again before pictures are drawn "
            "for it\n");

  // A gap while the grid isn't valid just starts again, silently.
  h.Push(++id);
  // 3.2 s after the completion before it: again a gap, but the fit was already lost, so there is
  // nothing to report.
  h.Pass(VK_SUCCESS, t + 6'300'000'000);
  EXPECT_EQ(capture.Take(), "");
}

TEST(PresentThread, TheDisplayFitFollowsTheRefreshMultiple) {
  Harness h;
  h.display.multiple = 2;
  h.Push(1);
  h.Pass(VK_SUCCESS, 1'000'000'000, 10'000);  // untimed: the divisor changes all the same
  EXPECT_EQ(h.state.display.divisor, 2u);
  // The shared grid gets the new divisor in the same pass, though the short wait gave no sample.
  EXPECT_EQ(h.grid.Snapshot().fit.divisor, 2u);
  EXPECT_TRUE(h.state.display.samples.empty());
}

TEST(PresentWaitTarget, EachSwapchainGetsANewGeneration) {
  const uint64_t first = video::PublishPresentWaitTarget(kSwapchain);
  const uint64_t second = video::PublishPresentWaitTarget(kSwapchain);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(video::PresentTarget().generation, second);
  video::ClearPresentWaitTarget();
  EXPECT_EQ(video::PresentTarget().generation, 0u);
  EXPECT_EQ(video::PresentTarget().swapchain, VK_NULL_HANDLE);
  // Clearing the target gives generation 0 but doesn't restart the count, so a record from before
  // the clear can't match a later swapchain.
  EXPECT_EQ(video::PublishPresentWaitTarget(kSwapchain), second + 1) << "generations are never reused";
}

// The two records of generation 4 aren't neighbours: both must go, and the others keep their
// order. The queue is the program's own, so it is emptied at the end for the tests that follow.
TEST(PresentWaitTarget, ADestroyedSwapchainsPresentsAreDropped) {
  for (uint64_t generation : {4, 5, 4, 6}) video::PushPresent(video::Presents(), {.id = generation, .generation = generation});
  video::DropPresentsOfGeneration(4);
  ASSERT_EQ(video::Presents().records.size(), 2u);
  EXPECT_EQ(video::Presents().records[0].generation, 5u);
  EXPECT_EQ(video::Presents().records[1].generation, 6u);
  video::Presents().records.clear();
}

}  // namespace
