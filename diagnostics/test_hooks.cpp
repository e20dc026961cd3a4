// The watchdog's test hooks (see test_hooks.h).

#include "diagnostics/test_hooks.h"

#include <SDL2/SDL_events.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/session_clock.h"
#include "gpu/executor.h"
#include "platform/clock.h"
#include "video/suspend.h"

namespace diag {
namespace {

void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Sleeps whole seconds in steps of at most an hour, so that no length overflows a timespec.
void SleepSeconds(double seconds) {
  while (seconds > 0) {
    const double step = std::min(seconds, 3600.0);
    timespec request{};
    request.tv_sec = static_cast<time_t>(step);
    request.tv_nsec = static_cast<long>((step - static_cast<double>(request.tv_sec)) * 1e9);
    if (request.tv_nsec > 999'999'999) request.tv_nsec = 999'999'999;
    platform::NanoSleep(&request, nullptr);
    seconds -= step;
  }
}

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

std::vector<SuspendTestStep> ParseSuspendTest(const char* text) {
  std::vector<SuspendTestStep> steps;
  for (const char* at = text; at != nullptr && *at != '\0';) {
    char* end = nullptr;
    const double start = std::strtod(at, &end);
    if (end != at && *end == '+') {
      const char* length_text = end + 1;
      char* length_end = nullptr;
      const double length = std::strtod(length_text, &length_end);
      if (length_end != length_text && length > 0) {
        steps.push_back({start, length, *length_end == 'b'});
      }
    }
    const char* comma = std::strchr(at, ',');
    at = comma != nullptr ? comma + 1 : nullptr;
  }
  // A "nan" start sorts last, keeping the order strict.
  std::stable_sort(steps.begin(), steps.end(), [](const SuspendTestStep& a, const SuspendTestStep& b) {
    if (std::isnan(a.at) || std::isnan(b.at)) return !std::isnan(a.at) && std::isnan(b.at);
    return a.at < b.at;
  });
  return steps;
}

std::string DescribeSuspendSteps(const std::vector<SuspendTestStep>& steps) {
  if (steps.empty()) return "never (nothing parsed)";
  std::string text;
  for (const SuspendTestStep& step : steps) {
    text += fmt::format("{}at {:.1f} s for {:.1f} s{}", text.empty() ? "" : ", ", step.at,
                        step.length, step.background ? " (in the background)" : "");
  }
  return text;
}

HangTest ParseHangTest(const char* text) {
  HangTest hang;
  hang.at = std::strtod(text, nullptr);
  if (const char* plus = std::strchr(text, '+')) hang.length = std::strtod(plus + 1, nullptr);
  return hang;
}

std::string CrashTestLine(const char* text, double at) {
  return fmt::format("[test] DFMNW_TEST_CRASH={}: the game's render thread crashes at {:.1f} s", text, at);
}

std::string HangTestLine(const char* text, const HangTest& hang) {
  const std::string suffix = hang.length > 0 ? fmt::format(" for {:.1f} s", hang.length) : std::string();
  return fmt::format("[test] DFMNW_TEST_HANG={}: the command processor's waits stop passing at {:.1f} s{}",
                     text, hang.at, suffix);
}

std::string SuspendTestLine(const char* text, const std::vector<SuspendTestStep>& steps, bool headless) {
  return fmt::format("[test] DFMNW_TEST_SUSPEND={}: the game suspends {}; {}", text, DescribeSuspendSteps(steps),
                     headless ? "headless, so SuspendGame and ResumeGame are called directly, twice each"
                              : "the main loop gets the app events, each twice as from UIKit");
}

void TestCrashTimer(double at) {
  SleepUntilSessionSecond(at);
  gpu::CrashAtNextSwap.store(1);
}

void TestHangTimer(double at, double length) {
  SleepUntilSessionSecond(at);
  Log("[test] DFMNW_TEST_HANG: hanging the command processor now");
  gpu::HoldWaits.store(1);
  if (!(length > 0)) return;  // held for the rest of the run
  SleepSeconds(length);
  gpu::HoldWaits.store(0);
  Log("[test] DFMNW_TEST_HANG: the command processor's waits pass again");
}

void TestSuspendThread(const std::vector<SuspendTestStep>& steps, bool headless) {
  int counter = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const SuspendTestStep& step = steps[i];
    SleepUntilSessionSecond(step.at);
    if (headless) {
      CallTwice("SuspendGame", video::SuspendGame, counter);
    } else {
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
    if (last || steps[i + 1].at > SessionSeconds() + 2.0) {
      SleepSeconds(2.0);
      video::ReportAfterResume();
    }
  }
}

}  // namespace diag
