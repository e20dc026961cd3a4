#pragma once
// The watchdog's test hooks: at chosen session seconds (diag::SessionSeconds) the game's
// render thread crashes (DFMNW_TEST_CRASH), the command processor's waits stop passing
// (DFMNW_TEST_HANG) or the game is suspended and resumed (DFMNW_TEST_SUSPEND). Each runs on
// an unnamed, unregistered detached thread that ends when its work is done.

#include <string>
#include <vector>

namespace diag {

struct SuspendTestStep {
  double at = 0;      // session seconds
  double length = 0;  // seconds, more than 0
  bool background = false;
};

// "at+for[b]" entries separated by commas; an entry that doesn't read so is skipped. The
// steps come back sorted by their start, steps of one second in their list order.
std::vector<SuspendTestStep> ParseSuspendTest(const char* text);
// "at 10.0 s for 3.0 s (in the background), at 40.0 s for 5.0 s", or "never (nothing parsed)".
std::string DescribeSuspendSteps(const std::vector<SuspendTestStep>& steps);

// What DFMNW_TEST_HANG asks: the second the waits stop passing and for how long (0: for ever).
struct HangTest {
  double at = 0;
  double length = 0;
};
HangTest ParseHangTest(const char* text);

// The start lines of the hooks, given the variable's text (without a line end).
std::string CrashTestLine(const char* text, double at);
std::string HangTestLine(const char* text, const HangTest& hang);
std::string SuspendTestLine(const char* text, const std::vector<SuspendTestStep>& steps, bool headless);

// The thread bodies.
void TestCrashTimer(double at);
void TestHangTimer(double at, double length);
// headless: SuspendGame and ResumeGame are called directly, twice each; otherwise the frame
// loop gets SDL's application events.
void TestSuspendThread(const std::vector<SuspendTestStep>& steps, bool headless);

// Sleeps until the session second (at once when it has passed).
void SleepUntilSessionSecond(double at);

}  // namespace diag
