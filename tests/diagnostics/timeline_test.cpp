// The timeline recorder in child runs of this program, each started with DFMNW_TIMELINE in a
// working folder of its own (the variable is read before main) and a test clock: the window's
// ends, the analysis line and the counts, 8 recording threads, more than a buffer's worth of
// events, a recorder held between its claim and its store while another thread finishes, a
// working folder without "build/", and the starts that read as off.

#include "diagnostics/timeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/self_child.h"

namespace fs = std::filesystem;

namespace {

// Nanoseconds in a millisecond; the test clock counts in nanoseconds.
constexpr int64_t kMs = 1'000'000;

// Atomic because the recording threads read the clock through TestClock while it belongs to the
// main thread.
std::atomic<int64_t> g_now{0};
int64_t TestClock() { return g_now.load(); }

// Moves the clock first, so the event is stamped with `at`. The clock moves even when the recorder
// is disarmed.
void Record(int64_t at, uint8_t kind, uint32_t value) {
  g_now = at;
  if (diag::TimelineArmed) diag::TimelineRecord(kind, value);
}

// The recorder writes to the relative path build/timeline.txt, so the folder change decides where
// the file lands. The clock has to be in place before the first event.
void EnterWorkFolder() {
  ASSERT_EQ(chdir(std::getenv("TIMELINE_TEST_DIR")), 0);
  diag::SetTimelineClockForTesting(TestClock);
}

// DFMNW_TIMELINE=5: the window is 5 s to 5.2 s.
TEST(TimelineChild, DISABLED_Window) {
  // The DISABLED_ prefix keeps these bodies out of an ordinary run; the Timeline tests below start
  // them by name in a child.
  EnterWorkFolder();
  const int64_t start = 5000 * kMs;
  ASSERT_EQ(diag::TimelineArmed, 1);
  Record(start - 1, diag::kTimelineSwap, 0xBAD);  // before the window: nothing
  // The wait lasts from 0 to 10 ms, which is 5% of the 200 ms window. Had the second begin
  // restarted it, it would be 9 ms.
  Record(start, diag::kTimelineWaitBegin, 0x1234);
  Record(start + 1 * kMs, diag::kTimelineWaitBegin, 0);  // a wait is open: changes nothing
  Record(start + 10 * kMs, diag::kTimelineWaitEnd, 0);
  Record(start + 15 * kMs, diag::kTimelineWaitEnd, 0);  // none open: ignored
  // The queue is non-empty from this submission at 20 ms until the second completion at 60 ms: 40
  // of 200 ms, or 20%.
  Record(start + 20 * kMs, diag::kTimelineSubmit, 0x01000203);
  Record(start + 30 * kMs, diag::kTimelineSubmit, 0x01000004);
  Record(start + 40 * kMs, diag::kTimelineComplete, 3);
  Record(start + 60 * kMs, diag::kTimelineComplete, 4);
  Record(start + 70 * kMs, diag::kTimelineComplete, 5);  // nothing outstanding: ignored
  // The clock goes back to 50 ms after events at 60 and 70 ms were recorded, so the order of
  // recording isn't the order of time and the file has to be sorted.
  g_now = start + 50 * kMs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) diag::TimelineRecord(diag::kTimelineInterrupt, t * 256 + 1);
    });
  }
  // The clock must not move until the threads are done, or late interrupts would be stamped at the
  // window's end or past it.
  for (auto& thread : threads) thread.join();
  Record(start + 200 * kMs, diag::kTimelineSwap, 0);      // the window's end is inside it
  Record(start + 200 * kMs + 1, diag::kTimelineSwap, 0xEE);  // the first call after it writes
  EXPECT_EQ(diag::TimelineArmed, 0);
  // Called without the check in Record, as a caller would that had already passed it when the
  // recorder was disarmed.
  diag::TimelineRecord(diag::kTimelineSwap, 0xFF);  // nothing again
}

TEST(TimelineChild, DISABLED_Overflow) {
  EnterWorkFolder();
  g_now = 1 * kMs;
  // 1,048,576 + 51,424 makes 1,100,000 events, all at 1 ms and so inside the window. The swap at
  // 300 ms is past the end and sets off the write.
  for (uint32_t i = 0; i < diag::kTimelineCapacity + 51'424; ++i) diag::TimelineRecord(diag::kTimelineBatchBegin, i);
  Record(300 * kMs, diag::kTimelineSwap, 0);
}

std::binary_semaphore g_held{0}, g_claimed{0};
// Per thread, so that only the thread that sets it stops in the hook. The main thread's own
// records go through the same hook and would otherwise block with nobody left to release them.
thread_local bool t_hold = false;
void HoldHook(uint32_t) {
  if (!t_hold) return;
  g_claimed.release();
  g_held.acquire();
}

TEST(TimelineChild, DISABLED_HeldRecorder) {
  EnterWorkFolder();
  diag::SetTimelineClaimHookForTesting(HoldHook);
  Record(1 * kMs, diag::kTimelineSwap, 1);
  std::thread held([] {
    t_hold = true;
    diag::TimelineRecord(diag::kTimelineSwap, 2);
  });
  g_claimed.acquire();  // its slot is claimed, nothing stored yet
  // Past the 200 ms window, so this call writes the file while the other thread's slot is still
  // empty. Releasing that thread earlier would let its event be stored in time.
  Record(250 * kMs, diag::kTimelineSwap, 3);
  g_held.release();
  held.join();
}

TEST(TimelineChild, DISABLED_AnyTime) {
  EnterWorkFolder();
  std::printf("armed %d\n", diag::TimelineArmed);
  // Two times inside a window that starts at 0 and two past its end, so an armed recorder does
  // reach its write.
  for (int64_t at : {int64_t{0}, 1 * kMs, 300 * kMs, 100'000 * kMs}) {
    g_now = at;
    diag::TimelineRecord(diag::kTimelineSwap, 0);
  }
}

class Timeline : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep cases that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("timeline-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The recorder doesn't create this folder itself, so a test that expects a file needs it made
    // beforehand.
    fs::create_directories(root_ / "build");
  }
  void TearDown() override { fs::remove_all(root_); }

  test_support::ChildOutput Run(const char* child, const char* start) {
    return test_support::RunSelf(child, {{"DFMNW_TIMELINE", start}, {"TIMELINE_TEST_DIR", root_.c_str()}});
  }
  // A missing file gives no lines, so the size checks in the tests fail cleanly instead of reading
  // past the end.
  std::vector<std::string> FileLines() {
    std::ifstream file(root_ / "build" / "timeline.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  fs::path root_;
};

TEST_F(Timeline, TheWindowItsAnalysisAndItsEvents) {
  const auto child = Run("TimelineChild.DISABLED_Window", "5");
  EXPECT_NE(child.text.find("[timeline] wrote build/timeline.txt (8010 events)\n"), std::string::npos)
      << child.text;
  const auto lines = FileLines();
  // The 17 header lines are the analysis line and 16 counts. The events are the 8000 interrupts
  // and 10 others: 2 wait begins, 2 wait ends, 2 submissions, 3 completions and 1 swap.
  ASSERT_EQ(lines.size(), 17u + 8010u);
  EXPECT_EQ(lines[0], "# 200.0 ms: game waiting 5%, GPU queue non-empty 20%");
  const char* counts[16] = {"wait+      2", "wait-      2", "present+   0", "present-   0",
                            "batch+     0", "batch-     0", "submit     2", "complete   3",
                            "write/ev   0", "write/done 0", "swap       1", "regmem+    0",
                            "regmem-    0", "interrupt  8000", "submit+    0", "waittarget 0"};
  // Events that changed nothing in the analysis, such as the second wait begin, are still counted
  // and listed.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(lines[1 + k], std::string("# ") + counts[k]);
  EXPECT_EQ(lines[17], "     0.000 t0 wait+      00001234");
  // The events at 0, 1, 10 and 15 ms come first, so the one at 20 ms has index 4.
  EXPECT_EQ(lines[17 + 4], "    20.000 t0 submit     01000203");
  EXPECT_EQ(lines.back(), "   200.000 t0 swap       00000000");
  // Sorted by time; the eight threads have numbers of their own.
  double previous = -1;
  std::set<std::string> threads;
  for (size_t i = 17; i < lines.size(); ++i) {
    // The time fills the first 10 columns; after a space, the thread number takes the 3 columns
    // from 11 on, padded as in "t0 ".
    const double ms = std::stod(lines[i].substr(0, 10));
    EXPECT_GE(ms, previous) << lines[i];
    previous = ms;
    if (lines[i].find("interrupt") != std::string::npos) threads.insert(lines[i].substr(11, 3));
  }
  EXPECT_EQ(threads.size(), 8u);
  EXPECT_EQ(threads.count("t0 "), 0u);
}

TEST_F(Timeline, EventsBeyondTheBufferAreDropped) {
  const auto child = Run("TimelineChild.DISABLED_Overflow", "0");
  EXPECT_NE(child.text.find("[timeline] wrote build/timeline.txt (1048576 events)\n"), std::string::npos)
      << child.text.substr(0, 2000);
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 17u + diag::kTimelineCapacity);
  EXPECT_EQ(lines[5], "# batch+     1048576");
}

TEST_F(Timeline, AnEventClaimedButNotStoredIsLeftOut) {
  const auto child = Run("TimelineChild.DISABLED_HeldRecorder", "0");
  EXPECT_NE(child.text.find("[timeline] wrote build/timeline.txt (1 events)\n"), std::string::npos)
      << child.text;
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 18u);
  // Times count from the first event listed, not from the window's start: the event at 1 ms shows
  // as 0.000, and with a single event the span is 0.
  EXPECT_EQ(lines[0], "# 0.0 ms: game waiting 0%, GPU queue non-empty 0%");
  EXPECT_EQ(lines[17], "     0.000 t0 swap       00000001");
}

TEST_F(Timeline, NoBuildFolderNoFileNoLine) {
  fs::remove_all(root_ / "build");
  const auto child = Run("TimelineChild.DISABLED_AnyTime", "0");
  // The recorder was armed and went past its window, so the missing line and file come from the
  // missing folder and not from being off.
  EXPECT_NE(child.text.find("armed 1"), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("[timeline]"), std::string::npos) << child.text;
  EXPECT_FALSE(fs::exists(root_ / "build"));
}

TEST_F(Timeline, StartsThatReadAsOff) {
  for (const char* start : {"-1", "1e300", "inf", "nan", "-0.5"}) {
    SCOPED_TRACE(start);
    const auto child = Run("TimelineChild.DISABLED_AnyTime", start);
    EXPECT_NE(child.text.find("armed 0"), std::string::npos) << child.text;
    EXPECT_EQ(child.text.find("[timeline]"), std::string::npos) << child.text;
    EXPECT_FALSE(fs::exists(root_ / "build" / "timeline.txt"));
  }
  // An absent variable means off, unlike text without a number such as "abc", which reads as 0 and
  // arms at once.
  const auto child = test_support::RunSelf("TimelineChild.DISABLED_AnyTime",
                                           {{"DFMNW_TIMELINE", nullptr}, {"TIMELINE_TEST_DIR", root_.c_str()}});
  EXPECT_NE(child.text.find("armed 0"), std::string::npos) << child.text;
}

TEST(TimelineStart, ParsedAsSecondsFromTheLeadingNumber) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // Results are in nanoseconds, and -1 means off. 9.2e9 s is 9.2e18 ns and still fits a signed
  // 64-bit integer, whose limit is about 9.22e18; 9.3e9 s doesn't, so it reads as off instead of
  // overflowing.
  const Case cases[] = {
      {nullptr, -1},        {"0", 0},           {"1.5", 1'500'000'000},
      {"2.5xyz", 2'500'000'000}, {"abc", 0},    {"", 0},
      {"-1", -1},           {"1e300", -1},      {"inf", -1},
      {"-inf", -1},         {"nan", -1},        {"9.3e9", -1},
      {"9.2e9", 9'200'000'000'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(absent)");
    EXPECT_EQ(diag::ParseTimelineStart(c.text), c.ns);
  }
}

}  // namespace
