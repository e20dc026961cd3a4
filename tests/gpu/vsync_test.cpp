// The vsync thread's body on a made-up clock, sleep and suspend gate: deadlines, suspensions,
// counting, the callback's registers and the "[vblank]" report with its golden texts.

#include "gpu/vsync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gpu/executor.h"
#include "gpu/jobs.h"
#include "gpu/testing.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/stderr_capture.h"

namespace {

// Guest address that the tests register as the interrupt callback; RecordCall is stored in its
// function table slot.
constexpr uint32_t kCallback = 0x82A00040;

struct Call {
  uint32_t r3, r4, processor;
};
// Global because RecordCall is a plain function with nowhere to carry state. SetUp empties it
// before each test.
std::vector<Call> g_calls;

// Stands in for the guest's callback. The processor number is read from guest memory through r13,
// so it shows which processor the call claimed to run on.
void RecordCall(PPCContext& ctx, uint8_t* base) {
  g_calls.push_back({ctx.r3.u32, ctx.r4.u32, base[ctx.r13.u32 + cpu::kPcrProcessorNumber]});
}

// A thread body on a clock that only the sleeps move.
struct FakeWorld {
  // Nanoseconds, like offset and suspension; only sleeps, suspensions and the tests themselves
  // move it.
  int64_t clock = 1'000'000'000;
  int64_t offset = 0;
  bool suspended = false;
  int64_t suspension = 10'000'000'000;
  int refreshes = 1;
  std::vector<int64_t> sleeps;  // ms
  video::RefreshGrid grid;
  gpu::VsyncState state;
  gpu::VsyncHooks hooks;

  // The hooks capture this and the state points at the grid member, so a FakeWorld must not be
  // copied or moved. VsyncBegin comes last because it is handed the finished hooks and state.
  explicit FakeWorld(PPCContext* context = nullptr) {
    hooks.now = [this] { return clock; };
    // A sleep lasts exactly as long as asked, so any lateness a test sees comes from the rounding
    // to whole milliseconds or from the test moving the clock.
    hooks.sleepMs = [this](int64_t ms) {
      sleeps.push_back(ms);
      clock += ms * 1'000'000;
    };
    hooks.suspended = [this] { return suspended; };
    // Clock and offset advance together, so their difference stands still across a suspension.
    // Clearing the flag ends it, and the following ticks run normally.
    hooks.waitWhileSuspended = [this] {
      clock += suspension;
      offset += suspension;
      suspended = false;
    };
    hooks.clockOffset = [this] { return offset; };
    hooks.refreshesPerFrame = [this] { return refreshes; };
    state.grid = &grid;
    state.context = context;
    gpu::VsyncBegin(state, hooks);
  }
  // Runs one vblank and returns the deadline it was delivered for, which may lie before the clock.
  int64_t Tick() {
    gpu::VsyncTick(state, hooks);
    return state.deadline;
  }
};

class Vsync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vblank and event counters are global, and tests below expect exact totals from zero.
    gpu::ResetForTesting(true);
    g_calls.clear();
  }
};

// With no fit the grid runs freely at 16.667 ms a refresh, so deadlines must lie exactly 1, 2 or 3
// of those apart, however the sleeps were rounded.
TEST_F(Vsync, DeadlinesFollowTheGridAndTheRefreshesPerFrame) {
  for (int refreshes : {1, 2, 3}) {
    FakeWorld world;
    world.refreshes = refreshes;
    int64_t previous = world.Tick();
    for (int i = 0; i < 5; ++i) {
      const int64_t next = world.Tick();
      EXPECT_EQ(next - previous, refreshes * 16'667'000) << refreshes;
      EXPECT_GE(world.clock, next) << "woken no earlier than the deadline";
      previous = next;
    }
    // 16.667 ms rounds up to 17, 33.334 to 34 and 50.001 to 51, so the limit is 17 for each
    // refresh.
    for (int64_t ms : world.sleeps) EXPECT_LE(ms, refreshes * 17) << "whole milliseconds, rounded up";
  }
}

TEST_F(Vsync, ADeadlineInThePastIsDeliveredAtOnce) {
  FakeWorld world;
  world.Tick();
  world.clock += 5'000'000'000;  // the thread was held up
  // Drops the first tick's sleep, so that the check below sees only the late one.
  world.sleeps.clear();
  world.Tick();
  EXPECT_TRUE(world.sleeps.empty());
  // The late tick does not sleep, so the clock has not moved since delivery and the difference is
  // the exact lateness.
  EXPECT_EQ(world.state.rings.Summary().latenessMax, world.clock - world.state.deadline)
      << "the lateness is measured, not made up";
  EXPECT_GT(world.state.rings.Summary().latenessMax, 4'900'000'000);
}

// A suspension must push the deadlines along by its own length rather than leave a backlog of
// vblanks to catch up on, and must drop old measurements while keeping the fit.
TEST_F(Vsync, ASuspensionMovesTheDeadlinesAndResetsTheLock) {
  FakeWorld world;
  video::RefreshGridFitState fit;
  fit.fitValid = true;
  fit.period = 8'333'333;
  // Two refreshes of 8.333 ms make one vblank of about 16.667 ms.
  fit.divisor = 2;
  world.grid.TakeFit(fit);
  int64_t before = world.Tick();
  ASSERT_TRUE(world.grid.Snapshot().locked);
  // A completion fills the ring the snapshot's median reads; a reset empties it.
  world.grid.NoteCompletion(before, before, before + 5'000'000, before);
  ASSERT_EQ(world.grid.Snapshot().onScreenMedian, 5'000'000.0);
  const uint64_t vblanks = gpu::GuestVblanks.load();

  world.suspended = true;
  const int64_t after = world.Tick();
  // The deadline moves by the 10 s suspension plus one vblank of two refreshes, within about 0.05
  // ms.
  EXPECT_NEAR(static_cast<double>(after - before), 10e9 + 2 * 8'333'333, 50'001);
  EXPECT_EQ(world.grid.Snapshot().onScreenMedian, 0.0) << "ResetLock emptied the completion ring";
  EXPECT_TRUE(world.grid.Snapshot().locked);

  world.sleeps.clear();
  for (int i = 0; i < 10; ++i) world.Tick();
  // 1 vblank for the suspended tick and 10 for the loop. Vblanks made up for the 10 s would add
  // about 600.
  EXPECT_EQ(gpu::GuestVblanks.load() - vblanks, 11u) << "one vblank for the suspension's tick, no burst after";
  ASSERT_EQ(world.sleeps.size(), 10u);
  // A sleep of nearly a full period before each tick shows that none was delivered as overdue.
  for (int64_t ms : world.sleeps) EXPECT_GE(ms, 16);
}

TEST_F(Vsync, EachVblankIsCountedAndCallsTheCallback) {
  kernel::InitRuntimeHeaps();
  // The context belongs to processor 2, the number RecordCall must later find through r13.
  cpu::GuestContext context(2);
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(kCallback)) = RecordCall;
  FakeWorld world(&context.ppc);
  // Compared as a difference, unlike the gpu counters, which SetUp has reset.
  const uint64_t ticks = video::VblankCount();
  world.Tick();
  world.Tick();
  EXPECT_EQ(gpu::GuestVblanks.load(), 2u);
  EXPECT_EQ(gpu::EventCounter.load(), 2u);
  EXPECT_EQ(video::VblankCount() - ticks, 2u);
  // Nothing moves the clock after the tick's sleep, so the recorded time must equal it exactly.
  EXPECT_EQ(video::LastVblank(), world.clock);
  // Filling the function table slot is not enough: vblanks are counted, but nothing is called
  // until SetInterruptCallback.
  EXPECT_TRUE(g_calls.empty()) << "no callback yet";

  gpu::SetInterruptCallback(kCallback, 0xCAFE0001);
  // A leftover value in r3 shows that the tick itself writes the source number 0 rather than
  // finding it there.
  context.ppc.r3.u64 = 77;
  world.Tick();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].r3, 0u);
  EXPECT_EQ(g_calls[0].r4, 0xCAFE0001u);
  EXPECT_EQ(g_calls[0].processor, 2u);
  EXPECT_EQ(gpu::GuestVblanks.load(), 3u);
  // The timing rings take in all three ticks, including the two without a callback.
  EXPECT_EQ(world.state.rings.Summary().count, 3u);
}

// With import tracing on (DFMNW_TRACE=1, an entry of its own), every call of the interrupt
// callback prints its trace line: the vblank's source 0 on processor 2, and an interrupt
// packet's source 1 on each processor of its mask.
using VsyncTraced = Vsync;

TEST_F(VsyncTraced, EachInterruptCallbackCallPrintsItsTraceLine) {
  kernel::InitRuntimeHeaps();
  cpu::GuestContext context(2);
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(kCallback)) = RecordCall;
  FakeWorld world(&context.ppc);
  gpu::SetInterruptCallback(kCallback, 0xCAFE0001);
  // Builds the expected line with the current thread's id, as both deliveries run on the test's
  // own thread.
  auto line = [](uint32_t source, uint32_t processor) {
    char text[96];
    std::snprintf(text, sizeof text, "[trace t%u] GPU interrupt source %u cpu %u -> %08X\n",
                  GuestThread::GetCurrentThreadId(), source, processor, kCallback);
    return std::string(text);
  };
  struct Case {
    const char* what;
    std::function<void()> deliver;
    std::string printed;
  };
  // Mask 0x5 has bits 0 and 2 set, so the packet prints two lines, processor 0 before processor 2.
  const Case cases[] = {
      {"a vblank", [&] { world.Tick(); }, line(0, 2)},
      {"an interrupt packet for processors 0 and 2", [] { gpu::InterruptJob{0x5}(); }, line(1, 0) + line(1, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps one delivery's output out of the next comparison.
    test_support::StderrCapture capture;
    c.deliver();
    EXPECT_EQ(capture.Take(), c.printed);
  }
  // One call from the vblank and two from the packet.
  EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(Vsync, TheReportComesEvery3600UnchangedVblanksAndAtOnceOnAChange) {
  FakeWorld world;
  test_support::StderrCapture capture;
  // Counts the reports printed since the last Take, so each check covers only the ticks just
  // before it.
  auto lines = [&] {
    const std::string text = capture.Take();
    size_t n = 0;
    for (size_t at = text.find("[vblank] "); at != std::string::npos; at = text.find("[vblank] ", at + 1)) ++n;
    return n;
  };
  // The 3,600th tick prints, not the one after it. The second round shows that the count starts
  // again after a report.
  for (int i = 0; i < 3599; ++i) world.Tick();
  EXPECT_EQ(lines(), 0u);
  world.Tick();
  EXPECT_EQ(lines(), 1u);
  for (int i = 0; i < 3599; ++i) world.Tick();
  EXPECT_EQ(lines(), 0u);
  world.Tick();
  EXPECT_EQ(lines(), 1u);

  // Taking a fit turns the free-running grid into a locked one, a change that must be reported on
  // the very next tick without waiting for the count.
  video::RefreshGridFitState fit;
  fit.fitValid = true;
  fit.period = 16'666'667;
  fit.divisor = 1;
  world.grid.TakeFit(fit);
  world.Tick();
  const std::string text = capture.Take();
  // rfind with position 0 can match only at the start, so this tests the beginning of the report
  // and leaves its measured figures open.
  EXPECT_EQ(text.rfind("[vblank] locked to the display: 60.0000 Hz", 0), 0u) << text;
  // The change is reported once; an unchanged lock goes back to waiting for the count.
  world.Tick();
  EXPECT_EQ(lines(), 0u);
}

// Builds a snapshot with n refreshes of the given period (in ns) to a vblank. Unlocked, the vblank
// keeps its free-running 16.667 ms whatever was measured.
video::RefreshGridSnapshot Fitted(uint32_t n, double period, bool locked) {
  video::RefreshGridSnapshot s;
  s.locked = locked;
  s.vblankPeriod = locked ? n * period : 16'667'000;
  s.fit.fitValid = true;
  s.fit.period = period;
  // The report prints the presents actually fitted: 720 less the 12 set aside is 708.
  s.fit.samplesUsed = 720;
  s.fit.setAside = 12;
  s.fit.span = 12.3e9;
  s.fit.rms = 123'456;
  s.fit.divisor = n;
  // One millisecond short of a whole vblank, printed as 15.67 ms for a vblank of 16.67 ms.
  s.targetOffset = n * period - 1'000'000;
  s.lastDistance = -12'345;
  s.onScreenMedian = 17'500'000;
  s.ready99 = 9'876'543;
  s.shiftsMade = 3;
  return s;
}

// Compares whole report texts, so any change of wording, rounding or clause order shows up here.
TEST(VblankReport, GoldenTexts) {
  video::RefreshGridSnapshot abandoned;
  abandoned.abandoned = true;
  abandoned.vblankPeriod = 16'667'000;
  video::RefreshGridSnapshot none;
  none.vblankPeriod = 4'166'667;
  video::RefreshGridSnapshot notAccepted = Fitted(2, 8'333'333, false);
  // The measured period stays, so the report can still give 120 Hz while calling the display not
  // accepted.
  notAccepted.fit.fitValid = false;
  video::RefreshGridSnapshot neverFitted = notAccepted;
  // A period of 0 has no finite rate, so the report must print 0.0000 Hz. Divisor 1 also removes
  // the "fitted as" clause.
  neverFitted.fit.period = 0;
  neverFitted.fit.divisor = 1;
  video::RefreshGridSnapshot laterSlot = Fitted(2, 8'333'333, true);
  laterSlot.slotChanges = 2;
  laterSlot.latesAtRaise = 3;
  // 90 exact, 6 shorter and 4 longer make 100 frames, printed as 90.00%.
  laterSlot.exact = 90;
  laterSlot.shorter = 6;
  laterSlot.longer = 4;
  video::RefreshGridSnapshot firstSlot = Fitted(3, 5'555'555, true);
  // The printed slot is the divisor plus the shift, 3 - 2 = 1. With no slot changes it is
  // described as the next refresh, as at first.
  firstSlot.slotShift = -2;
  video::RefreshGridSnapshot earlierSlot = Fitted(4, 4'166'667, true);
  earlierSlot.slotShift = -1;
  // The slot is 4 - 1 = 3. Having changed with a negative shift, it is worded as an earlier slot
  // instead of the first one.
  earlierSlot.slotChanges = 1;

  const struct {
    const char* name;
    video::RefreshGridSnapshot snapshot;
    const char* text;
  } cases[] = {
      {"abandoned", abandoned,
       "free-running every 16.667 ms: the display follows the vblank (variable refresh?), so there is no refresh to "
       "lock to"},
      {"no presents kept", none, "free-running every 4.167 ms"},
      {"lock off", Fitted(1, 16'666'667, false),
       "free-running every 16.667 ms; display measured (lock off): 60.0000 Hz (fit 708 presents over 12.3 s, rms 0.12 "
       "ms, 12 set aside)"},
      {"not accepted, two refreshes a vblank", notAccepted,
       "free-running every 16.667 ms; display not accepted: 120.0000 Hz (fit 708 presents over 12.3 s, rms 0.12 ms, 12 "
       "set aside; fitted as 2 refreshes a vblank)"},
      {"presents kept but no fit yet: 0 Hz, not inf", neverFitted,
       "free-running every 16.667 ms; display not accepted: 0.0000 Hz (fit 708 presents over 12.3 s, rms 0.12 ms, 12 "
       "set aside)"},
      {"locked at one refresh", Fitted(1, 16'666'667, true),
       "locked to the display: 60.0000 Hz (fit 708 presents over 12.3 s, rms 0.12 ms, 12 set aside); vblank 15.67 ms "
       "before its refresh, error -0.012 ms; vblank to screen 17.5 ms (median), to present 9.9 ms (99%); 3 slips"},
      {"locked to every 2nd, a later slot", laterSlot,
       "locked to every 2nd refresh of the display: 120.0000 Hz, the vblank at 60.0000 Hz (fit 708 presents over 12.3 "
       "s, rms 0.12 ms, 12 set aside); vblank 15.67 ms before its refresh, error -0.012 ms; vblank to screen 17.5 ms "
       "(median), to ready 9.9 ms (99%); new frames shown on the refresh 2 after their vblank's (later: 3 of the last "
       "120 missed theirs); on screen for 2 refreshes 90.00%, fewer 6, more 4 (of 100)"},
      {"locked to every 3rd, the first slot", firstSlot,
       "locked to every 3rd refresh of the display: 180.0000 Hz, the vblank at 60.0000 Hz (fit 708 presents over 12.3 "
       "s, rms 0.12 ms, 12 set aside); vblank 15.67 ms before its refresh, error -0.012 ms; vblank to screen 17.5 ms "
       "(median), to ready 9.9 ms (99%); new frames shown on the refresh 1 after their vblank's (the next, as at "
       "first); on screen for 3 refreshes 0.00%, fewer 0, more 0 (of 0)"},
      {"locked to every 4th, an earlier slot", earlierSlot,
       "locked to every 4th refresh of the display: 240.0000 Hz, the vblank at 60.0000 Hz (fit 708 presents over 12.3 "
       "s, rms 0.12 ms, 12 set aside); vblank 15.67 ms before its refresh, error -0.012 ms; vblank to screen 17.5 ms "
       "(median), to ready 9.9 ms (99%); new frames shown on the refresh 3 after their vblank's (earlier: the last 600 "
       "were ready in time for it); on screen for 4 refreshes 0.00%, fewer 0, more 0 (of 0)"},
  };
  // An empty timing summary leaves the timer clause out, although the timer's name is passed.
  for (const auto& c : cases) EXPECT_EQ(gpu::VblankReportText(c.snapshot, {}, "ordinary"), c.text) << c.name;

  // With vblanks counted, the timer clause appears and nanoseconds are rounded to hundredths of a
  // millisecond: 1,234,000 becomes 1.23 ms.
  video::VblankTimingRings::Summary_ summary{5, 1'234'000, 2'500'000, 3'000'000, 60'000};
  EXPECT_EQ(gpu::VblankReportText(none, summary, "ordinary"),
            "free-running every 4.167 ms; timer ordinary: vblanks late 1.23 ms (median), 2.50 ms (99%), 3.00 ms at "
            "most, handler 0.06 ms (99%)");
}

}  // namespace
