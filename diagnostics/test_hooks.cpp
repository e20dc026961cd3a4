// The watchdog's test hooks (see test_hooks.h).

#include "diagnostics/test_hooks.h"

#include <SDL2/SDL_events.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "diagnostics/session_clock.h"
#include "gpu/executor.h"
#include "platform/clock.h"
#include "video/suspend.h"

namespace diag {
namespace {

// Flushed line by line, so that the last message is already out if the process crashes or stalls
// right after it.
void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Sleeps in steps of at most an hour, so that no length overflows a timespec.
void SleepSeconds(double seconds) {
  while (seconds > 0) {
    const double step = std::min(seconds, 3600.0);
    timespec request{};
    // Splits the step into whole seconds and the rest: 2.75 gives 2 s and 750,000,000 ns. The cap
    // on the next line matters because nanosleep refuses a tv_nsec of 1,000,000,000 or more.
    request.tv_sec = static_cast<time_t>(step);
    request.tv_nsec = static_cast<long>((step - static_cast<double>(request.tv_sec)) * 1e9);
    if (request.tv_nsec > 999'999'999) request.tv_nsec = 999'999'999;
    platform::NanoSleep(&request, nullptr);
    seconds -= step;
  }
}

// The counter belongs to the caller and runs on through the whole test: the first step's
// SuspendGame calls are #1 and #2, its ResumeGame calls #3 and #4. Each line is printed before its
// call, so a call that never returns is the last one named.
void CallTwice(const char* name, void (*call)(), int& counter) {
  for (int i = 0; i < 2; ++i) {
    std::fprintf(stderr, "[test] DFMNW_TEST_SUSPEND: call %s (#%d)\n", name, ++counter);
    std::fflush(stderr);
    call();
  }
}

}  // namespace

void SleepUntilSessionSecond(double at) {
  // Asked again after each step: a long sleep may end late.
  for (double left = at - SessionSeconds(); left > 0; left = at - SessionSeconds()) {
    SleepSeconds(std::min(left, 3600.0));
  }
}

void TestCrashTimer(double at) {
  SleepUntilSessionSecond(at);
  gpu::CrashAtNextSwap.store(1);
}

void TestHangTimer(double at, double length) {
  SleepUntilSessionSecond(at);
  Log("[test] DFMNW_TEST_HANG: hanging the command processor now");
  gpu::HoldWaits.store(1);
  // Covers a "nan" length as well as 0.
  if (!(length > 0)) return;  // held for the rest of the run
  SleepSeconds(length);
  gpu::HoldWaits.store(0);
  Log("[test] DFMNW_TEST_HANG: the command processor's waits pass again");
}

// Runs the steps strictly one after another and relies on their being sorted. With steps at 10 for
// 20 s and at 15 for 5 s, the second starts only at 30 and, its end at 20 having passed, resumes
// at once.
void TestSuspendThread(const std::vector<SuspendTestStep>& steps, bool headless) {
  int counter = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const SuspendTestStep& step = steps[i];
    SleepUntilSessionSecond(step.at);
    if (headless) {
      CallTwice("SuspendGame", video::SuspendGame, counter);
    } else {
      // The inner pair of events is sent only for a background step and is nested in the outer
      // pair, so the return mirrors the way out.
      video::QueueSuspendTestEvent(SDL_APP_WILLENTERBACKGROUND);
      if (step.background) video::QueueSuspendTestEvent(SDL_APP_DIDENTERBACKGROUND);
    }
    SleepUntilSessionSecond(step.at + step.length);
    if (!headless) {
      if (step.background) video::QueueSuspendTestEvent(SDL_APP_WILLENTERFOREGROUND);
      video::QueueSuspendTestEvent(SDL_APP_DIDENTERFOREGROUND);
      continue;
    }
    CallTwice("ResumeGame", video::ResumeGame, counter);
    const bool last = i + 1 == steps.size();
    // The report needs two seconds of running after the resume, so it is left out when the next
    // step starts sooner: after a resume at 13, a step at 14 skips it and one at 40 doesn't.
    // Testing last first keeps steps[i + 1] inside the list.
    if (last || steps[i + 1].at > SessionSeconds() + 2.0) {
      SleepSeconds(2.0);
      video::ReportAfterResume();
    }
  }
}

}  // namespace diag
