// The hang watchdog: its limits and start lines, its passes run on a clock of the test's own
// (milliseconds of test time, a pass every 500 ms unless a case says otherwise), the test
// hooks' parsing, lines and threads, and the start call in child runs of this program.

#include "diagnostics/watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/session_clock.h"
#include "diagnostics/test_hooks.h"
#include "gpu/executor.h"
#include "platform/crash_handlers.h"
#include "runtime/signals.h"
#include "tests/support/in_order.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/thread_names.h"
#include "video/suspend.h"
#include "video/video_output.h"

namespace {

// Nanoseconds in a millisecond: the snapshot's times are in nanoseconds, the cases count in
// milliseconds.
constexpr int64_t kMs = 1'000'000;
constexpr uint64_t kMiB = 1u << 20;

// ---------------------------------------------------------------------------------------
// Limits.

TEST(WatchdogLimits, TheVariableAndTheStartLine) {
  // The first number limits the time without a frame and the second the time in one wait, both in
  // seconds. A lone number keeps the default wait limit of 10, as "30" shows, except that a lone
  // "0" turns both checks off.
  struct Case {
    const char* text;  // null: unset
    double frames, wait;
    bool off;
    const char* described;
  } cases[] = {
      {nullptr, 20, 10, false, "20 s without a new frame (not loading) or 10 s in one command processor wait"},
      {"30", 30, 10, false, "30 s without a new frame (not loading) or 10 s in one command processor wait"},
      {"0,15", 0, 15, false, "15 s in one command processor wait"},
      {"45,0", 45, 0, false, "45 s without a new frame (not loading)"},
      {"2", 2, 10, false, "2 s without a new frame (not loading) or 10 s in one command processor wait"},
      {"0", 0, 0, true, ""},
      {"off", 0, 0, true, ""},
      {"-5,-1", -5, -1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    const diag::HangLimits limits = diag::ParseHangLimits(c.text);
    EXPECT_EQ(limits.frames, c.frames);
    EXPECT_EQ(limits.wait, c.wait);
    EXPECT_EQ(diag::WatchdogOff(limits), c.off);
    // The description is compared only for limits that leave a check on; the text in the other
    // rows isn't used.
    if (!c.off) EXPECT_EQ(diag::DescribeHangLimits(limits), c.described);
  }
  // Not a number at all: off, as "0" is.
  EXPECT_TRUE(diag::WatchdogOff(diag::ParseHangLimits("nan")));
}

// ---------------------------------------------------------------------------------------
// Passes.

// The world the passes look at, changed by each case between passes.
class Passes : public ::testing::Test {
 protected:
  // Builds the state from the current world, so a case that needs a clean world must reset it
  // before this call. The recorded lines and reports aren't cleared here either.
  void Start(diag::HangLimits limits = {}) {
    limits_ = limits;
    world_.now = 1000 * kMs;  // the monotonic clock isn't at 0 when the thread starts
    state_ = diag::StartWatchdogState(world_);
  }
  // One pass at the given test time (ms after the start).
  diag::WatchdogDecision PassAt(int64_t ms) {
    world_.now = 1000 * kMs + ms * kMs;
    diag::WatchdogDecision decision = diag::WatchdogPass(state_, world_, limits_);
    // The stamp puts the pass's test time in front, so one string comparison checks both the
    // wording and the pass that produced it.
    if (!decision.line.empty()) lines_.push_back(Stamp(ms) + decision.line);
    if (!decision.reason.empty()) reports_.push_back(Stamp(ms) + "#" + std::to_string(decision.report_number) + " " + decision.reason);
    return decision;
  }
  // Passes every 500 ms after `from` up to `to`, calling `change` before each.
  void Run(int64_t from, int64_t to, const std::function<void(int64_t)>& change = nullptr) {
    // `from` itself gets no pass, while `to` does: Run(0, 60'000) makes 120 passes, the first at
    // 500 ms. Consecutive calls can therefore share a boundary without a pass being repeated.
    for (int64_t ms = from + 500; ms <= to; ms += 500) {
      // Called before PassAt moves the clock, so `world_.now` still holds the previous pass's
      // time; the changes work from `ms` instead.
      if (change) change(ms);
      PassAt(ms);
    }
  }
  static std::string Stamp(int64_t ms) { return std::to_string(ms) + ": "; }
  // Turns test time into the world's clock. A wait's start must go through this, because the clock
  // begins at 1000 s and not at 0.
  int64_t At(int64_t ms) const { return 1000 * kMs + ms * kMs; }

  diag::HangLimits limits_;
  diag::WatchdogSnapshot world_;
  diag::WatchdogState state_;
  std::vector<std::string> lines_, reports_;
};

TEST_F(Passes, OneReportPerStallNumberedAcrossStalls) {
  Start();
  Run(0, 60'000);  // 60 s without a frame, no wait, nothing loading
  // The pass at 20 s reports, and the 80 passes after it in the same stall stay silent.
  ASSERT_EQ(reports_, std::vector<std::string>{"20000: #1 no new frame for 20 s, and nothing is loading"});
  EXPECT_TRUE(lines_.empty());

  world_.frames = 1;
  const diag::WatchdogDecision back = PassAt(60'500);
  // No frame was ever seen before this, so the time is counted from the start.
  EXPECT_EQ(back.line, "[watchdog] frames again, 60.5 s after the last one");
  EXPECT_TRUE(back.reason.empty());

  // The new stall counts from the frame at 60.5 s, so its report is due at 80.5 s. The number goes
  // on from 1 to 2.
  Run(60'500, 90'000);  // the next stall
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1], "80500: #2 no new frame for 20 s, and nothing is loading");
}

TEST_F(Passes, TheReportCarriesTheTimesSinceTheLastFrameAndRead) {
  Start();
  // 100 bytes are far too few to count as loading, but they still set the time of the last read.
  Run(0, 5000, [&](int64_t ms) { world_.bytes_read += ms == 3000 ? 100 : 0; });
  world_.frames = 1;
  PassAt(5500);
  const int64_t last = 5500;
  diag::WatchdogDecision report;
  // The last frame came at 5.5 s, so the loop ends with the report at 25.5 s. The read at 3 s is
  // then 22.5 s back.
  for (int64_t ms = last + 500; report.reason.empty(); ms += 500) report = PassAt(ms);
  EXPECT_DOUBLE_EQ(report.since_frame, 20.0);
  EXPECT_DOUBLE_EQ(report.since_read, 22.5);  // the read came at 3 s
  EXPECT_EQ(report.report_number, 1);
}

TEST_F(Passes, LoadingHoldsTheNoFrameReportOffUntilItStoppedForTenSeconds) {
  struct Case {
    const char* name;
    std::function<void(diag::WatchdogSnapshot&, int64_t)> load;  // until 30 s
    const char* report;
  } cases[] = {
      // 1 MiB a pass: the last 20 passes hold 4 MiB until 8.5 s after the last read.
      {"reads", [](diag::WatchdogSnapshot& w, int64_t) { w.bytes_read += kMiB; },
       "38500: #1 no new frame for 38 s, and nothing is loading"},
      // A pipeline every 5 s: the last one, at 30 s, counts for 20 passes.
      {"pipelines", [](diag::WatchdogSnapshot& w, int64_t ms) { w.pipelines += ms % 5000 == 0; },
       "40000: #1 no new frame for 40 s, and nothing is loading"},
      // Under 4 MiB in 10 s is not loading.
      {"slow reads", [](diag::WatchdogSnapshot& w, int64_t ms) { w.bytes_read += ms % 5000 == 0 ? kMiB : 0; },
       "20000: #1 no new frame for 20 s, and nothing is loading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before Start, because the starting state is taken from the world and would otherwise
    // begin with the previous case's totals.
    world_ = {};
    reports_.clear();
    Start();
    Run(0, 60'000, [&](int64_t ms) {
      if (ms <= 30'000) c.load(world_, ms);
    });
    // Loading delays the report without restarting the frame clock: the times given, such as 38 s,
    // still run from the start. In the first case the pass at 38 s still covers the reads from
    // 28.5 to 30 s, which make 4 MiB; at 38.5 s just 3 MiB are left.
    EXPECT_EQ(reports_, std::vector<std::string>{c.report});
  }
}

TEST_F(Passes, PausesRestartTheClocks) {
  struct Case {
    const char* name;
    std::function<void(diag::WatchdogSnapshot&, bool)> pause;
    const char* frames_report;  // no-frame check alone
    const char* wait_report;    // wait check alone, a wait begun at 0.5 s
  } cases[] = {
      {"minimised", [](diag::WatchdogSnapshot& w, bool on) { w.visible = !on; },
       "35000: #1 no new frame for 20 s, and nothing is loading",
       "25000: #1 the command processor has waited 10 s in one WAIT_REG_MEM"},
      {"suspended", [](diag::WatchdogSnapshot& w, bool on) { w.suspended = on; },
       "35000: #1 no new frame for 20 s, and nothing is loading",
       "25000: #1 the command processor has waited 10 s in one WAIT_REG_MEM"},
      // A suspension that began and ended between two passes shows in the count alone.
      {"suspended between passes", [](diag::WatchdogSnapshot& w, bool on) { w.suspend_count += on; },
       "35000: #1 no new frame for 20 s, and nothing is loading",
       "25000: #1 the command processor has waited 10 s in one WAIT_REG_MEM"},
      // A panel holding the controls stops only the frame clock.
      {"a panel", [](diag::WatchdogSnapshot& w, bool on) { w.ui_holds_controls = on; },
       "35000: #1 no new frame for 20 s, and nothing is loading",
       "10500: #1 the command processor has waited 10 s in one WAIT_REG_MEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pause is tried with one check at a time. A limit of 0 switches the other check off, so
    // its report can't hide the one under test.
    for (bool wait_check : {false, true}) {
      world_ = {};
      reports_.clear();
      Start(wait_check ? diag::HangLimits{0, 10} : diag::HangLimits{20, 0});
      Run(0, 60'000, [&](int64_t ms) {
        if (ms == 500) world_.wait_start = At(500);
        // The pause covers the passes from 5.5 to 15 s. A restarted clock counts from the last of
        // them: 15 + 20 gives the frame report at 35 s, and 15 + 10 the wait report at 25 s. With
        // the panel the wait clock runs on from 0.5 s and reports at 10.5 s, in the middle of the
        // pause.
        c.pause(world_, ms > 5000 && ms <= 15'000);
      });
      EXPECT_EQ(reports_, std::vector<std::string>{wait_check ? c.wait_report : c.frames_report});
    }
  }
}

// Once the entry point has returned or the program is quitting no frame can come: the
// no-frame clock stands still, while a command-processor wait is still watched.
TEST_F(Passes, NoNoFrameReportOnceTheGameIsOver) {
  struct Case {
    const char* name;
    diag::HangLimits limits;
    int64_t over_from;  // ms; the game ends here
    std::vector<std::string> reports;
  } cases[] = {
      {"over from the start", {20, 0}, 0, {}},
      {"over after 10 s without a frame", {20, 0}, 10'000, {}},
      {"the wait check still runs", {0, 10}, 0,
       {"10500: #1 the command processor has waited 10 s in one WAIT_REG_MEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = {};
    reports_.clear();
    Start(c.limits);
    Run(0, 60'000, [&](int64_t ms) {
      if (ms == 500) world_.wait_start = At(500);
      // In the second case the clock has reached 10 s of its 20 s limit when the game ends, and no
      // report follows in the remaining 50 s.
      world_.game_over = ms >= c.over_from;
    });
    EXPECT_EQ(reports_, c.reports);
  }
}

// What the snapshot reads as the game being over: the entry's return, the window loop's
// quitting bit, or a caught signal.
TEST(WatchdogSnapshot, TheGameIsOverOnceTheEntryReturnedOrTheProgramQuits) {
  struct Case {
    const char* name;
    uint8_t quit_flag;
    uint32_t signal;
    bool over;
  } cases[] = {
      {"running", 0, 0, false},
      {"the entry returned", app::kEntryReturned, 0, true},
      {"the window loop quits", app::kQuitting, 0, true},
      {"a signal asks to quit", 0, SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are process-wide flags, so each case stores both; a value left from the row before
    // would make the game look over.
    app::g_quit_flag.store(c.quit_flag);
    app::g_signal_word.store(c.signal);
    EXPECT_EQ(diag::ReadWatchdogSnapshot().game_over, c.over);
  }
  // Put back to running, since later tests in the same process read the same flags.
  app::g_quit_flag.store(0);
  app::g_signal_word.store(0);
}

TEST_F(Passes, AWaitReportOnAPassWithANewFrameIsTheStallsOneReport) {
  // The wait begins at 1 s, so its 10 s limit is reached at 11 s, on the very pass that brings the
  // last frame. The frameless stretch that follows is longer than 20 s but belongs to a stall
  // already reported, so it adds nothing.
  Start({20, 10});
  Run(0, 60'000, [&](int64_t ms) {
    if (ms <= 11'000) world_.frames += 1;  // the last frame comes with the pass that reports
    if (ms == 1000) world_.wait_start = At(1000);
  });
  EXPECT_EQ(reports_, std::vector<std::string>{"11000: #1 the command processor has waited 10 s in one WAIT_REG_MEM"});
  EXPECT_TRUE(lines_.empty());
  world_.frames += 1;
  // A start of 0 means that no wait is open.
  world_.wait_start = 0;
  // Counted from the last frame at 11 s: 60.5 - 11 = 49.5 s.
  EXPECT_EQ(PassAt(60'500).line, "[watchdog] frames again, 49.5 s after the last one");
}

TEST_F(Passes, TheGapLine) {
  // The line is due for a gap of 2 s or more: the row with 2 s has one, the row with 1.5 s is
  // silent.
  struct Case {
    const char* name;
    int64_t gap_ms;
    bool pause_between;
    const char* line;  // null: silent
  } cases[] = {
      {"3 s", 3000, false, "3000: [watchdog] 3.0 s without a new frame (2.5 MB read, 2 pipelines compiled meanwhile)"},
      {"2 s", 2000, false, "2000: [watchdog] 2.0 s without a new frame (2.5 MB read, 2 pipelines compiled meanwhile)"},
      {"1.5 s", 1500, false, nullptr},
      {"3 s with a pause", 3000, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = {};
    lines_.clear();
    Start();
    Run(0, c.gap_ms, [&](int64_t ms) {
      if (ms == 500) {
        // Five halves of a MiB, which the line prints as 2.5 MB.
        world_.bytes_read += 5 * kMiB / 2;
        world_.pipelines += 2;
      }
      // The world is hidden for the single pass at 1 s. Counting afresh from there would still
      // leave 2 s up to the frame, enough for a line by the row above, so a gap with a pause in it
      // is silent as a whole.
      world_.visible = !(c.pause_between && ms == 1000);
      if (ms == c.gap_ms) world_.frames = 1;
    });
    const std::vector<std::string> expected = c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    EXPECT_EQ(lines_, expected);
  }
}

TEST_F(Passes, ALatePassNeitherReportsNorLogsTheGap) {
  Start();
  Run(0, 18'000);
  PassAt(25'000);  // 7 s after the one before (the machine slept): 25 s without a frame
  // 15 s more without a frame, still under the limit because the late pass restarted the clock.
  // Counted from the start it would be 40 s.
  Run(25'000, 40'000);
  world_.frames = 1;
  PassAt(46'000);  // late again, and with a frame 46 s after the last one
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(reports_.empty());
  // The pass at 46 s is 6 s after the one before, so the clock starts again there and the report
  // comes at 66 s.
  Run(46'000, 70'000);  // counted from the late pass on
  EXPECT_EQ(reports_, std::vector<std::string>{"66000: #1 no new frame for 20 s, and nothing is loading"});
}

TEST_F(Passes, NothingWhileTheRendererEndsTheGame) {
  Start();
  Run(0, 10'000);
  world_.fatal_exit = true;
  // A copy to compare with: an idle pass must leave the state as it was, so neither the pass
  // number nor the time of the last pass may move in the 100 passes below.
  const diag::WatchdogState before = state_;
  for (int64_t ms = 10'500; ms <= 60'000; ms += 500) EXPECT_TRUE(PassAt(ms).idle);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(state_.pass_number, before.pass_number);
  EXPECT_EQ(state_.last_pass, before.last_pass);
}

// ---------------------------------------------------------------------------------------
// The hooks' variables.

TEST(TestHooks, SuspendStepsParsedSortedAndDescribed) {
  // A step is a start and a length in seconds joined by "+", with a "b" after the length for the
  // background. Entries that don't parse are dropped without spoiling their neighbours, and other
  // text after the length is ignored. Steps with the same start keep the order they were written
  // in, as the two at 7 s show.
  struct Case {
    const char* text;
    const char* described;
  } cases[] = {
      {"40+5,10+3b,oops", "at 10.0 s for 3.0 s (in the background), at 40.0 s for 5.0 s"},
      {"1+1", "at 1.0 s for 1.0 s"},
      {"", "never (nothing parsed)"},
      {"oops", "never (nothing parsed)"},
      {"5,5+0,5+-1,5+x,+", "never (nothing parsed)"},  // no length, or one not above 0
      {"7+1,3+2b,7+0.5", "at 3.0 s for 2.0 s (in the background), at 7.0 s for 1.0 s, at 7.0 s for 0.5 s"},
      {"2+1 ,3+1x", "at 2.0 s for 1.0 s, at 3.0 s for 1.0 s"},
      // A start that is no number sorts last instead of breaking the sort.
      {"nan+1,2+1,nan+2,1+1", "at 1.0 s for 1.0 s, at 2.0 s for 1.0 s, at nan s for 1.0 s, at nan s for 2.0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diag::DescribeSuspendSteps(diag::ParseSuspendTest(c.text)), c.described);
  }
  const auto steps = diag::ParseSuspendTest("40+5,10+3b,oops");
  ASSERT_EQ(steps.size(), 2u);
  // Sorting has put the entry written second, at 10 s, in front.
  EXPECT_TRUE(steps[0].background);
  EXPECT_FALSE(steps[1].background);
  EXPECT_EQ(diag::SuspendTestLine("40+5,10+3b,oops", steps, true),
            "[test] DFMNW_TEST_SUSPEND=40+5,10+3b,oops: the game suspends at 10.0 s for 3.0 s (in the "
            "background), at 40.0 s for 5.0 s; headless, so SuspendGame and ResumeGame are called directly, "
            "twice each");
  // The steps are passed separately from the text, so an empty list gives the "nothing parsed"
  // wording whatever the text says.
  EXPECT_EQ(diag::SuspendTestLine("x", {}, false),
            "[test] DFMNW_TEST_SUSPEND=x: the game suspends never (nothing parsed); the main loop gets the app "
            "events, each twice as from UIKit");
}

TEST(TestHooks, HangAndCrashLines) {
  // A length of 0 means that the hang has no end, so "30+0" and "30" read alike. Text without a
  // number gives a start of 0, not a disabled hook.
  struct Case {
    const char* text;
    double at, length;
    const char* line;
  } cases[] = {
      {"30+5", 30, 5, "[test] DFMNW_TEST_HANG=30+5: the command processor's waits stop passing at 30.0 s for 5.0 s"},
      {"30", 30, 0, "[test] DFMNW_TEST_HANG=30: the command processor's waits stop passing at 30.0 s"},
      {"30+0", 30, 0, "[test] DFMNW_TEST_HANG=30+0: the command processor's waits stop passing at 30.0 s"},
      {"soon", 0, 0, "[test] DFMNW_TEST_HANG=soon: the command processor's waits stop passing at 0.0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const diag::HangTest hang = diag::ParseHangTest(c.text);
    EXPECT_EQ(hang.at, c.at);
    EXPECT_EQ(hang.length, c.length);
    EXPECT_EQ(diag::HangTestLine(c.text, hang), c.line);
  }
  EXPECT_EQ(diag::CrashTestLine("12.5:abort", 12.5),
            "[test] DFMNW_TEST_CRASH=12.5:abort: the game's render thread crashes at 12.5 s");
}

// ---------------------------------------------------------------------------------------
// The hooks' threads, on a short schedule of session seconds.

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches would be counted too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Polls every 5 ms for up to 30 s and returns as soon as the condition holds, so the long limit
// costs time only on failure. The steady clock keeps changes of the system time out of it.
bool Eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the deadline, in case the condition came true during the last sleep.
  return done();
}

TEST(TestHookThreads, TheHangTimerHoldsTheWaitsAndLetsThemGo) {
  test_support::StderrCapture capture;
  gpu::HoldWaits.store(0);
  // On a thread of its own because the call blocks until the hang is over, and the test has to see
  // the waits held in the meantime.
  std::thread timer([] { diag::TestHangTimer(diag::SessionSeconds() + 0.05, 0.2); });
  EXPECT_TRUE(Eventually([] { return gpu::HoldWaits.load() == 1; }));
  // The release is the timer's last act on the flag, so after the join the value 0 and the second
  // line can be checked without polling.
  timer.join();
  EXPECT_EQ(gpu::HoldWaits.load(), 0);
  EXPECT_EQ(capture.Take(),
            "[test] DFMNW_TEST_HANG: hanging the command processor now\n"
            "[test] DFMNW_TEST_HANG: the command processor's waits pass again\n");

  diag::TestHangTimer(0, 0);  // a second already past: at once, and for good
  EXPECT_EQ(gpu::HoldWaits.load(), 1);
  // Just the new line is expected here, as the earlier Take has already removed the first two.
  EXPECT_EQ(capture.Take(), "[test] DFMNW_TEST_HANG: hanging the command processor now\n");
  // With length 0 nothing lets the waits go again, so the test does it; the flag is shared by the
  // whole process.
  gpu::HoldWaits.store(0);
}

TEST(TestHookThreads, TheCrashTimerArmsTheNextSwapAtItsSecond) {
  ASSERT_EQ(gpu::CrashAtNextSwap.load(), 0);
  const double at = diag::SessionSeconds() + 0.1;
  diag::TestCrashTimer(at);
  // The call returns after its second has come, so the flag below can be read at once.
  EXPECT_GE(diag::SessionSeconds(), at);
  EXPECT_EQ(gpu::CrashAtNextSwap.load(), 1);
  gpu::CrashAtNextSwap.store(0);  // nothing swaps in this program
}

TEST(TestHookThreads, HeadlessSuspendCallsEachTwiceNumbered) {
  video::RefreshesPerFrame();  // the settings' first read warns here, before the capture
  test_support::StderrCapture capture;
  // Both steps are placed relative to this one reading, which keeps the second start 0.1 s after
  // the first however slow the calls are.
  const double now = diag::SessionSeconds();
  // The second step starts within 2 s of the first one's end: only the last one reports.
  diag::TestSuspendThread({{now, 0.05, false}, {now + 0.1, 0.05, true}}, true);
  const std::string log = capture.Take();
  // Two steps with two suspends and two resumes each make 8 calls, numbered across the steps. The
  // state line is expected straight after the first call of each pair, since the repeated call
  // finds the game already in that state.
  test_support::ExpectInOrder(log, {"[test] DFMNW_TEST_SUSPEND: call SuspendGame (#1)\n[suspend] suspended: ",
                            "[test] DFMNW_TEST_SUSPEND: call SuspendGame (#2)\n",
                            "[test] DFMNW_TEST_SUSPEND: call ResumeGame (#3)\n[suspend] resumed after ",
                            "[test] DFMNW_TEST_SUSPEND: call ResumeGame (#4)\n",
                            "call SuspendGame (#5)\n[suspend] suspended: ", "call SuspendGame (#6)\n",
                            "call ResumeGame (#7)\n[suspend] resumed after ", "call ResumeGame (#8)\n",
                            " s after resuming: "});
  // The first and the last match are at the same place, so the text occurs once.
  EXPECT_EQ(log.find("after resuming"), log.rfind("after resuming")) << log;
}

TEST(TestHookThreads, WindowedSuspendQueuesTheAppEvents) {
  const double now = diag::SessionSeconds();
  // With false for headless, this queues events instead of suspending. They wait in the queue
  // until DeliverSuspendTestEvents, so the capture can start in between and hold the deliveries
  // without the queueing.
  diag::TestSuspendThread({{now, 0.01, true}, {now + 0.02, 0.01, false}}, false);
  test_support::StderrCapture capture;
  video::DeliverSuspendTestEvents();
  const std::string log = capture.Take();
  // Each queued event is delivered twice, in the order queued.
  std::vector<std::string> deliveries;
  // The background step gives the first four events. The other step gives two, one that begins the
  // suspension and one that ends it.
  for (const char* event : {"WILL_ENTER_BACKGROUND", "DID_ENTER_BACKGROUND", "WILL_ENTER_FOREGROUND",
                            "DID_ENTER_FOREGROUND", "WILL_ENTER_BACKGROUND", "DID_ENTER_FOREGROUND"}) {
    // The expected text stops at "(#", so the running number isn't fixed here.
    for (int twice = 0; twice < 2; ++twice) deliveries.push_back(std::string("deliver SDL_EVENT_") + event + " (#");
  }
  test_support::ExpectInOrder(log, deliveries);
  // Six events delivered twice each. The ordered check alone would let extra deliveries pass.
  EXPECT_EQ(Count(log, "deliver "), 12u) << log;
  EXPECT_FALSE(log.find("call SuspendGame") != std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// The start call, in child runs (it acts once per process).

bool HasThread(const char* name) {
  // Reads the names of this process's own threads. The name looked for below has 14 characters and
  // so fits the 15 that Linux keeps.
  const auto names = test_support::ThreadNames(getpid());
  return std::find(names.begin(), names.end(), name) != names.end();
}

// CHILD_EXPECTS: "watchdog" waits for its thread to appear, "hold" for the hang hook, anything
// else looks at once.
TEST(WatchdogChild, DISABLED_Start) {
  platform::InstallCrashHandlers(nullptr, nullptr);
  diag::StartWatchdog();
  diag::StartWatchdog();  // once only
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const std::string expects = std::getenv("CHILD_EXPECTS") ? std::getenv("CHILD_EXPECTS") : "";
  if (expects == "hold") {
    std::printf("held: %s\n", Eventually([] { return gpu::HoldWaits.load() == 1; }) ? "yes" : "no");
  }
  // Polling is kept for the case where the thread should appear; where it should be absent,
  // Eventually would use up its full 30 s.
  const bool on = expects == "watchdog" ? Eventually([] { return HasThread("dfmnw-watchdog"); })
                                        : HasThread("dfmnw-watchdog");
  std::printf("watchdog thread: %s\n", on ? "yes" : "no");
  std::fflush(stdout);
}

TEST(WatchdogChild, DISABLED_Repairs) {
  platform::InstallCrashHandlers(nullptr, nullptr);
  // Five replacements against a limit of three lines: the repairs must go on after the messages
  // stop.
  for (int i = 0; i < 5; ++i) {
    // Puts the default action back, as another library in the process might.
    signal(SIGBUS, SIG_DFL);
    diag::RepairCrashHandlers();
    struct sigaction now = {};
    // With a null new action, sigaction just reports the handler in place, so the check doesn't
    // disturb it.
    sigaction(SIGBUS, nullptr, &now);
    std::printf("repaired: %s\n", now.sa_handler != SIG_DFL ? "yes" : "no");
  }
  diag::RepairCrashHandlers();  // nothing to mend: silent
  std::fflush(stdout);
}

// Takes the list by value, because the entries added here belong to this one run.
test_support::ChildOutput RunStart(const char* expects, std::vector<std::pair<const char*, const char*>> env) {
  env.emplace_back("CHILD_EXPECTS", expects);
  // A variable the test didn't name is passed as null, meaning unset, so that a value in the
  // environment of whoever runs the tests can't switch on a hook or change the limits in the
  // child.
  for (const char* name : {"DFMNW_TEST_CRASH", "DFMNW_TEST_HANG", "DFMNW_TEST_SUSPEND", "DFMNW_HANG_SECS"}) {
    // Compared as strings; comparing the two char pointers would compare addresses.
    if (std::none_of(env.begin(), env.end(), [name](const auto& pair) { return std::string(pair.first) == name; })) {
      env.emplace_back(name, nullptr);
    }
  }
  return test_support::RunSelf("WatchdogChild.DISABLED_Start", env);
}

TEST(StartWatchdog, DefaultLimitsStartTheThreadOnce) {
  const auto child = RunStart("watchdog", {});
  // One line although the child calls StartWatchdog twice, so the second call did nothing.
  EXPECT_EQ(Count(child.text, "[watchdog] a hang report after 20 s without a new frame (not loading) or 10 s in one "
                              "command processor wait\n"),
            1u)
      << child.text;
  EXPECT_NE(child.text.find("watchdog thread: yes"), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("[crash]"), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("[test]"), std::string::npos) << child.text;
}

TEST(StartWatchdog, OffStartsNoThreadButTheHooksStillWork) {
  for (const char* off : {"0", "off"}) {
    SCOPED_TRACE(off);
    // A start of 0 makes the hang hook fire at once, and without a length it holds for good, so
    // the child can't miss it. By the time the child looks for the watchdog thread, the hook has
    // already run.
    const auto child = RunStart("hold", {{"DFMNW_HANG_SECS", off}, {"DFMNW_TEST_HANG", "0"}});
    // Both spellings of off are reported as 0.
    test_support::ExpectInOrder(child.text, {"[test] DFMNW_TEST_HANG=0: the command processor's waits stop passing at 0.0 s\n",
                                     "[watchdog] off (DFMNW_HANG_SECS=0)\n"});
    EXPECT_NE(child.text.find("watchdog thread: no"), std::string::npos) << child.text;
    EXPECT_NE(child.text.find("held: yes"), std::string::npos) << child.text;
    EXPECT_NE(child.text.find("[test] DFMNW_TEST_HANG: hanging the command processor now\n"), std::string::npos)
        << child.text;
  }
}

TEST(StartWatchdog, TheLinesInTheirOrder) {
  // The hooks are all set for 1000 s, long after the child has finished, so only their start lines
  // appear. "oops" is echoed with the variable's text but adds no step.
  const auto child = RunStart("watchdog", {{"DFMNW_HANG_SECS", "0,15"},
                               {"DFMNW_TEST_SUSPEND", "1000+1,oops"},
                               {"DFMNW_TEST_HANG", "1000+5"},
                               {"DFMNW_TEST_CRASH", "1000:abort"}});
  test_support::ExpectInOrder(child.text,
                      {"[test] DFMNW_TEST_CRASH=1000:abort: the game's render thread crashes at 1000.0 s\n",
                       "[test] DFMNW_TEST_HANG=1000+5: the command processor's waits stop passing at 1000.0 s for 5.0 s\n",
                       "[test] DFMNW_TEST_SUSPEND=1000+1,oops: the game suspends at 1000.0 s for 1.0 s; headless, so "
                       "SuspendGame and ResumeGame are called directly, twice each\n",
                       "[watchdog] a hang report after 15 s in one command processor wait\n"});
  EXPECT_NE(child.text.find("watchdog thread: yes"), std::string::npos) << child.text;
}

TEST(StartWatchdog, ReplacedCrashHandlersAreMendedWithThreeLinesARun) {
  const auto child = test_support::RunSelf("WatchdogChild.DISABLED_Repairs", {});
  // The child replaces the handler five times and each repair works, but the message stops after
  // the third.
  EXPECT_EQ(Count(child.text, "[crash] something replaced the crash report's signal handlers; they are back\n"), 3u)
      << child.text;
  EXPECT_EQ(Count(child.text, "repaired: yes\n"), 5u) << child.text;
}

}  // namespace
