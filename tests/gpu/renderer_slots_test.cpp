// Frame slots, submission sites and completion jobs over the stand-in device: a submission
// completes only when the test completes it, so every case checks counts and orders, never
// times. Set-up runs once a process; the suites that need other switches run in entries of
// their own (tests/gpu/CMakeLists.txt).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard_internal.h"
#include "gpu/register_file.h"
#include "gpu/renderer/bound_state.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/setup.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/renderer_fake_device.h"
#include "video/vulkan_context.h"
#include "tests/support/in_order.h"
#include "tests/support/program_child.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using fake_device::TheDevice;

std::atomic<int64_t> g_now{0};
int64_t TestClock() { return g_now.load(); }

gpu::RegisterFile g_registers;
std::string g_setupLog;  // what set-up printed

// FAKE_DEVICE_INTEL=1 makes the stand-in an Intel integrated GPU.
class FakeRenderer : public testing::Environment {
 public:
  void SetUp() override {
    const char* intel = std::getenv("FAKE_DEVICE_INTEL");
    fake_device::Install(/*hostQueryReset=*/false, intel != nullptr && intel[0] == '1');
    test_support::StderrCapture capture;
    // Set-up waits for its own submission (the placeholder images' clears), retired at the
    // test clock's 0 so that the latency line's interval starts there.
    TheDevice().completeAtOnce = true;
    SetClockForTesting(TestClock);
    ASSERT_TRUE(Initialize(g_registers));
    SetClockForTesting(nullptr);
    TheDevice().completeAtOnce = false;
    g_setupLog = capture.Take();
  }
};

using test_support::ExpectInOrder;
const auto* const g_environment = testing::AddGlobalTestEnvironment(new FakeRenderer);

uint32_t SiteCount(SubmitSite site) { return Slots().siteCounts[static_cast<uint32_t>(site)].load(); }

void OneSubmission(SubmitSite site = SubmitSite::Submit) {
  BeginCommandBuffer();
  Submit(site);
}

// Completes everything pending and waits until the GPU-done thread has retired it.
void CompleteAll() {
  while (TheDevice().CompleteOldest()) {
  }
  Submission& s = Slots();
  std::unique_lock lock(s.slotMutex);
  s.slotCondition.wait(lock, [&] { return s.inFlightCount == 0; });
}

// Waits, bounded by a safety time-out, until the predicate holds.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Slots, eager writes on (the default), DFMNW_SUBMIT_DEPTH=2.

TEST(Slots, FirstSubmissionIsOneAndEachSlotFirstResetsItsQueriesByCommand) {
  Submission& s = Slots();
  // Set-up's own submission, the placeholder images' clears, was the first, in slot 0.
  ASSERT_EQ(s.nextSubmission, 2u);
  ASSERT_EQ(s.current, 1u);
  EXPECT_EQ(s.slots[0].submission, 1u);
  for (uint32_t i = 1; i < kFrameSlotCount; ++i) {
    OneSubmission();
    CompleteAll();
  }
  EXPECT_EQ(s.slots[11].submission, 12u);
  // No host reset: every slot's first begin resets its 256 queries, later begins none.
  EXPECT_EQ(TheDevice().queryResets, kFrameSlotCount);
  EXPECT_EQ(TheDevice().queriesResetByCommand, kFrameSlotCount * kOcclusionQueriesPerSlot);
  OneSubmission();
  CompleteAll();
  EXPECT_EQ(TheDevice().queryResets, kFrameSlotCount);
}

TEST(Slots, SetUpPrintsItsLinesInOrder) {
  ExpectInOrder(g_setupLog,
                {"[renderer] SM3 multiply: zero test on the float value (the default for this driver)\n",
                 "[renderer] guest memory bound as 4 parts of 128 MB (storage buffers bind up to 128 MB here)\n",
                 "[renderer] occlusion queries counted: 256 per command buffer, 12 command buffers\n",
                 "[renderer] anisotropic filtering: 4x\n", "[renderer] shader registers: array\n"});
  EXPECT_EQ(g_setupLog.find("passes:"), std::string::npos);
  EXPECT_EQ(TheRenderer().facts.gpuClassLevel, 4u);
}

TEST(Slots, CurrentSlotWrapsFromElevenToZero) {
  Submission& s = Slots();
  while (s.current != 11) {
    OneSubmission();
    CompleteAll();
  }
  const uint64_t number = s.nextSubmission;
  OneSubmission();
  EXPECT_EQ(s.current, 0u);
  EXPECT_EQ(s.slots[11].submission, number);
  EXPECT_EQ(s.nextSubmission, number + 1);
  CompleteAll();
}

TEST(Slots, SubmitWithNothingOpenCountsNothing) {
  Submission& s = Slots();
  const uint64_t submissions = s.submissions;
  const uint32_t flushes = SiteCount(SubmitSite::Flush);
  const uint32_t submits = TheDevice().submits;
  Submit(SubmitSite::Flush);
  SubmitNow();
  SubmitIfIdle();
  SubmitIfDue();
  EXPECT_EQ(s.submissions, submissions);
  EXPECT_EQ(SiteCount(SubmitSite::Flush), flushes);
  EXPECT_EQ(TheDevice().submits, submits);
}

TEST(Slots, ThirteenthBeginWaitsUntilTheOldestIsRetired) {
  Submission& s = Slots();
  const uint32_t oldest = s.current;
  for (uint32_t i = 0; i < kFrameSlotCount; ++i) OneSubmission();
  ASSERT_EQ(TheDevice().PendingCount(), kFrameSlotCount);
  ASSERT_EQ(s.current, oldest);
  std::atomic<bool> begun{false};
  std::thread recorder([&] {
    BeginCommandBuffer();
    begun = true;
  });
  // The recorder can't be past the wait: the slot it begins is still busy.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(s.slotMutex);
    return s.slots[oldest].busy;
  }));
  EXPECT_FALSE(begun.load());
  TheDevice().CompleteOldest();
  recorder.join();
  EXPECT_TRUE(begun.load());
  {
    std::lock_guard lock(s.slotMutex);
    EXPECT_EQ(s.inFlightCount, kFrameSlotCount - 1);
    EXPECT_NE(OldestInFlight(s), oldest);
  }
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(Slots, WaitsAreChargedToTheirKindsOnlyOnTheCommandProcessor) {
  CpClocks& clocks = Clocks();
  const uint64_t slotBefore = clocks.kindTotals[4].load();
  const uint64_t flushBefore = clocks.kindTotals[3].load();
  // This thread isn't the command processor's: its waits charge nothing.
  for (uint32_t i = 0; i < kFrameSlotCount; ++i) OneSubmission();
  std::atomic<bool> stop{false};
  std::thread completer([&] {
    while (!stop.load()) {
      if (!TheDevice().CompleteOldest()) std::this_thread::yield();
    }
  });
  BeginCommandBuffer();  // waits for the oldest
  SubmitAndWaitIdle();
  stop = true;
  completer.join();
  EXPECT_EQ(clocks.kindTotals[4].load(), slotBefore);
  EXPECT_EQ(clocks.kindTotals[3].load(), flushBefore);

  // On "dfmnw-cp" the slot wait goes to kind 4 and the flush's wait to kind 3.
  for (uint32_t i = 0; i < kFrameSlotCount; ++i) OneSubmission();
  std::atomic<bool> slotWaitDone{false};
  std::thread cp([&] {
    MarkCommandProcessorThread();
    BeginCommandBuffer();
    slotWaitDone = true;
    SubmitAndWaitIdle();
  });
  TheDevice().CompleteOldest();  // frees the slot the command processor waits for
  ASSERT_TRUE(Eventually([&] { return slotWaitDone.load(); }));
  ASSERT_TRUE(TheDevice().WaitForPending(kFrameSlotCount));
  while (TheDevice().CompleteOldest()) {
  }
  cp.join();
  EXPECT_GT(clocks.kindTotals[4].load(), slotBefore);
  EXPECT_GT(clocks.kindTotals[3].load(), flushBefore);
}

// The draws' state filter after a compute dispatch with push constants in the same command
// buffer: the draws' push constants are undefined then, so nothing bound is taken as current.
TEST(Slots, AComputePushMakesTheNextDrawRecordItsStateAgain) {
  BeginCommandBuffer();
  const uint64_t number = Slots().nextSubmission;
  EXPECT_FALSE(BeginFiltering(Bound(), number, true));
  EXPECT_TRUE(BeginFiltering(Bound(), number, true)) << "the buffer's state is known";
  const uint32_t word = 7;
  Dispatch(VK_NULL_HANDLE, VK_NULL_HANDLE, PushedSet{}, &word, sizeof word, 1, 1);
  EXPECT_FALSE(BeginFiltering(Bound(), number, true));
  Submit(SubmitSite::Submit);
  CompleteAll();
}

// Whether thread `tid` of this process sleeps (blocked in the kernel, as on a held mutex).
bool ThreadSleeps(pid_t tid) {
  const std::string stat = test_support::ReadWholeFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Video output holds the queue from its own submission to its present; a submission of the
// command processor that waits for it meanwhile is waiting, not busy (kind 3, with the flush).
TEST(Slots, ASubmissionsWaitForTheQueueIsChargedAsAWait) {
  CpClocks& clocks = Clocks();
  const uint64_t flushBefore = clocks.kindTotals[3].load();
  std::unique_lock held(*TheRenderer().context->queueMutex);
  std::atomic<pid_t> tid{0};
  std::thread cp([&] {
    MarkCommandProcessorThread();
    BeginCommandBuffer();
    tid = gettid();
    Submit(SubmitSite::Submit);
  });
  // Let go once the command processor sleeps on the queue's mutex.
  EXPECT_TRUE(Eventually([&] { return tid.load() != 0 && ThreadSleeps(tid.load()); }));
  held.unlock();
  cp.join();
  EXPECT_GT(clocks.kindTotals[3].load(), flushBefore);
  CompleteAll();
}

TEST(Slots, SetJobEventTwiceWithoutANewJobMakesOneEvent) {
  Submission& s = Slots();
  BeginCommandBuffer();
  FrameSlot& slot = s.slots[s.current];
  {
    std::lock_guard lock(s.slotMutex);
    slot.jobs.push_back(GpuDoneJob{[] {}, VK_NULL_HANDLE, NowNs()});
  }
  SetJobEvent();
  SetJobEvent();
  EXPECT_EQ(slot.events.size(), 1u);
  EXPECT_EQ(slot.jobsWithEvent, 1u);
  EXPECT_NE(slot.jobs[0].event, VK_NULL_HANDLE);
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(Slots, IfIdleWithEagerWritesSubmitsWithNoneOrOneInFlight) {
  const uint32_t before = SiteCount(SubmitSite::IfIdle);
  for (uint32_t inFlight = 0; inFlight < 3; ++inFlight) {
    BeginCommandBuffer();
    SubmitIfIdle();
  }
  // Submitted at 0 and 1 in flight; the third stays open.
  EXPECT_EQ(SiteCount(SubmitSite::IfIdle), before + 2);
  EXPECT_TRUE(Slots().recording);
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(Slots, IfDueWaitsForTheAgeLimitWithTheQueueAtDepth) {
  SetClockForTesting(TestClock);
  OneSubmission();
  OneSubmission();
  g_now = 0;
  BeginCommandBuffer();
  const uint32_t before = SiteCount(SubmitSite::IfDue);
  g_now = 1500000;
  SubmitIfDue();
  EXPECT_EQ(SiteCount(SubmitSite::IfDue), before);
  g_now = 2100000;
  SubmitIfDue();
  EXPECT_EQ(SiteCount(SubmitSite::IfDue), before + 1);
  SetClockForTesting(nullptr);
  CompleteAll();
}

TEST(Slots, EagerWritesRunAJobBeforeItReturns) {
  OneSubmission();
  BeginCommandBuffer();
  bool ran = false;
  RunWhenGpuDone([&] { ran = true; });
  EXPECT_TRUE(ran);
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(SlotsNoFenceEvents, IfDueSubmitsAtOnce) {
  OneSubmission();
  OneSubmission();
  BeginCommandBuffer();
  const uint32_t before = SiteCount(SubmitSite::IfDue);
  SubmitIfDue();
  EXPECT_EQ(SiteCount(SubmitSite::IfDue), before + 1);
  CompleteAll();
}

TEST(SlotsPacing, DrawRequestsFollowTheStallFlagOrTheStarvedAge) {
  struct Case {
    bool stall;
    int64_t ageNs;
    uint32_t inFlight;
    bool due;
  } cases[] = {
      {true, 0, 5, true},  {false, 999999, 0, false}, {false, 1000000, 1, true},
      {false, 1000000, 2, false}, {false, 5000000, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DrawSubmitDue(c.stall, c.ageNs, 1000, c.inFlight), c.due)
        << c.stall << " " << c.ageNs << " " << c.inFlight;
  EXPECT_FALSE(DrawWantsSubmit(126));
}

// An Intel integrated GPU with DFMNW_PASS_MERGE=0, DFMNW_PASS_BARRIER=1 and
// DFMNW_UNTILED_AREA=alt.
TEST(IntelSetup, LighterDefaultsComeFirstAndKeepWhatIsSet) {
  ExpectInOrder(g_setupLog,
                {"[renderer] passes: merge 0, clear flush rect on, direct cubes on, fused partial resolves on, "
                 "untiled area on, barrier level 1 (an Intel integrated GPU; DFMNW_* variables override)\n",
                 "[renderer] SM3 multiply: ", "[renderer] occlusion queries counted: ",
                 "[renderer] DFMNW_PASS_BARRIER=1: pass ends leave the vertex stages out of their barriers\n",
                 "[renderer] DFMNW_UNTILED_AREA=alt (every other [perf] window): untiled passes load and store "
                 "their draws' guest viewport, not the whole target\n",
                 "[renderer] anisotropic filtering: 4x\n"});
  const Options& o = RendererOptions();
  EXPECT_EQ(o.passMerge, 0u);
  EXPECT_EQ(o.untiledArea, 2u);
  EXPECT_EQ(o.resolvePushBytes, 116u);
  EXPECT_EQ(TheRenderer().facts.gpuClassLevel, 1u);
}

// Jobs, eager writes off.

TEST(Jobs, IfIdleWithoutEagerWritesSubmitsOnlyWithNothingInFlight) {
  const uint32_t before = SiteCount(SubmitSite::IfIdle);
  BeginCommandBuffer();
  SubmitIfIdle();
  BeginCommandBuffer();
  SubmitIfIdle();
  EXPECT_EQ(SiteCount(SubmitSite::IfIdle), before + 1);
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(Jobs, TheFourRules) {
  Submission& s = Slots();
  // Nothing open, nothing in flight: at once.
  bool ran = false;
  RunWhenGpuDone([&] { ran = true; });
  EXPECT_TRUE(ran);

  // An open buffer and nothing in flight: submitted at once for the job.
  std::atomic<int> runs{0};
  const uint32_t writes = SiteCount(SubmitSite::Write);
  BeginCommandBuffer();
  RunWhenGpuDone([&] { ++runs; });
  EXPECT_FALSE(s.recording);
  EXPECT_EQ(SiteCount(SubmitSite::Write), writes + 1);
  EXPECT_EQ(runs.load(), 0);

  // No buffer open, one in flight: on the newest in-flight slot, run at its retirement.
  RunWhenGpuDone([&] { ++runs; });
  EXPECT_EQ(runs.load(), 0);
  CompleteAll();
  EXPECT_EQ(runs.load(), 2);

  // No buffer open, two in flight: on the newer one, so the older's retirement leaves it.
  OneSubmission();
  OneSubmission();
  RunWhenGpuDone([&] { ++runs; });
  ASSERT_TRUE(TheDevice().CompleteOldest());
  {
    std::unique_lock lock(s.slotMutex);
    s.slotCondition.wait(lock, [&] { return s.inFlightCount == 1; });
  }
  EXPECT_EQ(runs.load(), 2);
  CompleteAll();
  EXPECT_EQ(runs.load(), 3);

  // An open buffer with one in flight: the job gets an event, and no submission.
  OneSubmission();
  BeginCommandBuffer();
  FrameSlot& slot = s.slots[s.current];
  RunWhenGpuDone([&] { ++runs; });
  EXPECT_TRUE(s.recording);
  EXPECT_EQ(slot.events.size(), 1u);
  Submit(SubmitSite::Submit);
  CompleteAll();
  EXPECT_EQ(runs.load(), 4);
}

TEST(Jobs, AJobWhoseEventIsSetRunsWhileItsBufferIsHeld) {
  OneSubmission();  // held: keeps the next job's buffer from being submitted for it
  BeginCommandBuffer();
  std::atomic<bool> ran{false};
  RunWhenGpuDone([&] { ran = true; });
  Submit(SubmitSite::Submit);
  TheDevice().CompleteOldest();
  ASSERT_TRUE(TheDevice().SetEventOfOldest(0));
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(TheDevice().PendingCount(), 1u);  // its fence still unsignalled
  CompleteAll();
}

TEST(Jobs, EventsSetOutOfOrderStillRunInQueueOrder) {
  OneSubmission();
  BeginCommandBuffer();
  std::mutex orderMutex;
  std::vector<int> order;
  auto job = [&](int n) {
    return [&, n] {
      std::lock_guard lock(orderMutex);
      order.push_back(n);
    };
  };
  RunWhenGpuDone(job(1));
  RunWhenGpuDone(job(2));
  EXPECT_EQ(Slots().slots[Slots().current].events.size(), 2u);
  Submit(SubmitSite::Submit);
  TheDevice().CompleteOldest();
  ASSERT_TRUE(TheDevice().SetEventOfOldest(1));
  ASSERT_TRUE(TheDevice().SetEventOfOldest(0));
  CompleteAll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Jobs, NoJobRunsTwice) {
  std::atomic<int> runs[20] = {};
  OneSubmission();
  for (int i = 0; i < 20; ++i) {
    if (i % 5 == 0) BeginCommandBuffer();
    RunWhenGpuDone([&runs, i] { ++runs[i]; });
    if (i % 5 == 4) Submit(SubmitSite::Submit);
    if (i % 3 == 0) TheDevice().CompleteOldest();
    if (i % 4 == 0) TheDevice().SetEventOfOldest(0);
  }
  CompleteAll();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(Jobs, TheGuardLearnsOfASubmissionOnlyAfterItsJobsRan) {
  Submission& s = Slots();
  OneSubmission();
  BeginCommandBuffer();
  const uint64_t number = s.nextSubmission;
  std::vector<uint64_t> completedSeen;  // written on the GPU-done thread, read after the joins below
  for (int i = 0; i < 3; ++i) RunWhenGpuDone([&] { completedSeen.push_back(guard::g.completed.load()); });
  Submit(SubmitSite::Submit);
  TheDevice().CompleteOldest();
  TheDevice().SetEventOfOldest(0);  // the first runs by event, the rest at completion
  CompleteAll();
  ASSERT_EQ(completedSeen.size(), 3u);
  for (uint64_t completed : completedSeen) EXPECT_LT(completed, number);
  EXPECT_EQ(guard::g.completed.load(), number);
}

// The latency line and the black check, fed through the GPU-done thread.

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void SubmissionsOverASecond() {
  SetClockForTesting(TestClock);
  TheDevice().completeAtOnce = true;
  g_now = 1000;
  for (int i = 0; i < 3; ++i) {
    OneSubmission(i == 0 ? SubmitSite::Ring : SubmitSite::Copies);
    CompleteAll();
  }
  g_now = 1000 + 1100000000;
  OneSubmission(SubmitSite::Draw);
  CompleteAll();
  SetClockForTesting(nullptr);
}

TEST(Latency, ALineOnceTheClockPassesASecond) {
  test_support::StderrCapture capture;
  SubmissionsOverASecond();
  const std::string text = capture.Take();
  ASSERT_EQ(Count(text, "[latency] "), 1u) << text;
  const std::string line = text.substr(text.find("[latency] "));
  // Set-up's flush is the interval's first submission.
  EXPECT_NE(line.find("| by site ring 1 submit 0 ifidle 0 ifdue 0 flush 1 write 0 present 0 draw 1 copies 2 | "
                      "writes: 0 by event (avg 0 us), 0 at completion (avg 0 us) | queue lock "),
            std::string::npos)
      << line;
  EXPECT_EQ(line.rfind("[latency] 5 submissions/s, submit->done avg ", 0), 0u) << line;
  // Every submission completed as it was made: the queue was empty the whole interval, and only
  // the interval counts, not the time since start-up before its first retirement.
  EXPECT_NE(line.find(", queue empty 100% | "), std::string::npos) << line;
}

TEST(NoLatency, NoLineButTheSiteCountsGrow) {
  test_support::StderrCapture capture;
  const uint32_t copies = SiteCount(SubmitSite::Copies);
  SubmissionsOverASecond();
  EXPECT_EQ(capture.Take().find("[latency]"), std::string::npos);
  EXPECT_EQ(SiteCount(SubmitSite::Copies), copies + 2);
}

TEST(Black, LinesStopAfter2000AndSummariesComeEvery600) {
  static const uint32_t kZero[1] = {0};
  TheRenderer().blackCheckResults = kZero;
  TheDevice().completeAtOnce = true;
  test_support::StderrCapture capture;
  for (uint32_t i = 1; i <= 2001; ++i) {
    BeginCommandBuffer();
    FrameSlot& slot = Slots().slots[Slots().current];
    slot.blackCheckIndex = 0;
    slot.blackCheckFrame = i;
    Submit(SubmitSite::Present);
  }
  CompleteAll();
  const std::string text = capture.Take();
  EXPECT_EQ(Count(text, "the front image is all zero"), 2000u);
  EXPECT_NE(text.find("[black] frame 2000, 0.00 s: the front image is all zero; the game's frame: 0 draws (0 "
                      "waiting for a pipeline), 0 resolves\n"),
            std::string::npos);
  EXPECT_EQ(text.find("[black] frame 2001,"), std::string::npos);
  EXPECT_NE(text.find("[black] 600 of the last 600 presents black, 600 of 600 since the first\n"), std::string::npos);
  EXPECT_NE(text.find("[black] 600 of the last 600 presents black, 1200 of 1200 since the first\n"),
            std::string::npos);
  EXPECT_EQ(Count(text, "of the last 600"), 3u);
}

TEST(Black, AHugeTimeKeepsTheWholeLine) {
  BlackCounts counts;
  const std::string line = NoteBlackCheck(counts, 0, BlackPresent{7, 1e300, 1, 2, 3});
  EXPECT_EQ(line.rfind("[black] frame 7, 1", 0), 0u);
  const std::string end =
      ".00 s: the front image is all zero; the game's frame: 1 draws (2 waiting for a pipeline), 3 resolves\n";
  ASSERT_GT(line.size(), end.size() + 300);
  EXPECT_EQ(line.substr(line.size() - end.size()), end);
  EXPECT_EQ(NoteBlackCheck(counts, 5, BlackPresent{}), "");
}

// The mends: a failed reset or a fence query that fails never retires the slot.

TEST(Mends, DISABLED_ResetFencesFails) {
  TheDevice().resetFencesResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  BeginCommandBuffer();
}

// The job rides on the one submission; the GPU-done thread's failed call ends the process.
void SubmitWithJobThenFail(std::atomic<VkResult>& result, VkResult injected, bool signalFence) {
  result = injected;
  BeginCommandBuffer();
  RunWhenGpuDone([] { std::fputs("job ran\n", stderr); });
  if (signalFence) TheDevice().CompleteOldest();
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(Mends, DISABLED_FenceStatusLost) {
  SubmitWithJobThenFail(TheDevice().fenceStatusResult, VK_ERROR_DEVICE_LOST, true);
}

TEST(Mends, DISABLED_WaitOutOfMemory) {
  SubmitWithJobThenFail(TheDevice().waitForFencesResult, VK_ERROR_OUT_OF_HOST_MEMORY, false);
}

TEST(Mends, DISABLED_QueueSubmitLost) {
  TheDevice().queueSubmitResult = VK_ERROR_DEVICE_LOST;
  BeginCommandBuffer();
  RunWhenGpuDone([] { std::fputs("job ran\n", stderr); });  // submits at once, nothing being in flight
  std::fputs("went on\n", stderr);
}

TEST(Mends, DISABLED_FailGpuMemory) { FailGpuMemory(); }

TEST(Mends, NoMemoryPlaceEndsWithAMessageBoxAndOne) {
  // Without a display the box can't be shown; the road still ends the same way.
  const test_support::ChildOutput child =
      test_support::RunSelf("Mends.DISABLED_FailGpuMemory", {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.status << "\n" << child.text;
  ExpectInOrder(child.text, {"[renderer] the graphics driver gave the game none of the memory it needs: the game "
                             "ends here\n",
                             "[renderer] message box closed (-"});
}

TEST(Mends, FailedCallsEndTheRunWithoutRetiring) {
  struct Case {
    const char* test;
    const char* line;
    bool aborts;
  } cases[] = {
      {"Mends.DISABLED_ResetFencesFails", "[renderer] vkResetFences failed: -2\n", true},
      {"Mends.DISABLED_FenceStatusLost", "[renderer] vkGetFenceStatus failed: -4\n", false},
      {"Mends.DISABLED_WaitOutOfMemory", "[renderer] vkWaitForFences failed: -1\n", true},
      {"Mends.DISABLED_QueueSubmitLost", "[renderer] vkQueueSubmit failed: -4\n", false},
  };
  for (const Case& c : cases) {
    const test_support::ChildOutput child = test_support::RunSelf(c.test, {{"DFMNW_EAGER_WRITES", "0"}});
    EXPECT_NE(child.text.find(c.line), std::string::npos) << c.test << "\n" << child.text;
    EXPECT_EQ(child.text.find("job ran"), std::string::npos) << c.test;
    EXPECT_EQ(child.text.find("went on"), std::string::npos) << c.test;
    if (c.aborts) {
      EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT) << c.test << " " << child.status;
    } else {
      EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << c.test << " " << child.status;
    }
  }
}

}  // namespace
}  // namespace gpu::renderer
