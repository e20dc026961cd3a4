#include <gtest/gtest.h>

#include <SDL2/SDL_events.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/timer_fire_count.h"
#include "video/suspend.h"
#include "video/video_output.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool Matches(const std::string& text, const char* pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The gate is process-wide, so the story runs in one test, step by step.
TEST(SuspendGame, FreezesOnceReportsTheClocksAndResumesOnce) {
  // The report reads the frame rate setting, whose first read warns here (nothing loaded it).
  video::RefreshesPerFrame();
  CaptureStderr();
  video::SuspendGame();
  std::string suspended = GetCapturedStderr();
  EXPECT_TRUE(cpu::IsSuspended());
  EXPECT_TRUE(Matches(suspended,
                      "^\\[suspend\\] suspended: the game's clocks stop at guest -?[0-9]+\\.[0-9]{3} "
                      "s \\(vblank 0, audio frame 0\\)\n$"))
      << suspended;

  CaptureStderr();
  video::SuspendGame();  // already suspended: nothing happens
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(cpu::IsSuspended());

  video::NoteVblank(cpu::HostMonotonicNs());
  video::NoteVblank(cpu::HostMonotonicNs());
  kernel::CountTimerFiring();
  // Half a second suspended: none of it may reach the guest clocks, which the bounds below
  // keep at half of it, far above what a busy machine can add between resume and snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  CaptureStderr();
  video::ResumeGame();
  std::string resumed = GetCapturedStderr();
  EXPECT_FALSE(cpu::IsSuspended());
  // The resume half of the freeze: 1 µs of guest time, 50 ticks and 10 units of system time,
  // plus the moment the snapshot after the resume takes.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      resumed, m,
      std::regex("^\\[suspend\\] resumed after 0\\.[0-9]{3} s: guest time \\+([0-9.]+) s, "
                 "mftb \\+([0-9]+) ticks, system time \\+([0-9.]+) s; meanwhile 2 vblanks, "
                 "0 audio frames, 1 timer firings\n$")))
      << resumed;
  EXPECT_GE(std::stod(m[1]), 0.000001);
  EXPECT_LT(std::stod(m[1]), 0.25);
  EXPECT_GE(std::stoll(m[2]), 50);
  EXPECT_LT(std::stoll(m[2]), 12'468'750);  // 0.25 s of ticks
  EXPECT_GE(std::stod(m[3]), 0.000001);
  EXPECT_LT(std::stod(m[3]), 0.25);

  CaptureStderr();
  video::ResumeGame();  // not suspended: nothing happens
  video::ReportAfterResume();  // too early for the report
  EXPECT_EQ(GetCapturedStderr(), "");

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  CaptureStderr();
  video::ReportAfterResume();
  video::ReportAfterResume();  // once only
  std::string report = GetCapturedStderr();
  EXPECT_TRUE(Matches(report,
                      "^\\[suspend\\] [0-9]+\\.[0-9] s after resuming: guest [0-9]+\\.[0-9]{3} s, "
                      "mftb [0-9]+\\.[0-9]{3} s \\(host [0-9]+\\.[0-9]{3} s\\), 0 vblanks "
                      "\\([0-9]+\\.[0-9] expected\\), 0 audio frames \\([0-9]+\\.[0-9] expected\\), "
                      "audio queued 0\\.0 ms\n$"))
      << report;
}

TEST(SuspendGame, ANewSuspensionSuppressesTheReportOfTheResume) {
  video::SuspendGame();
  video::ResumeGame();
  video::SuspendGame();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  CaptureStderr();
  video::ReportAfterResume();
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  video::ResumeGame();
  GetCapturedStderr();
  EXPECT_FALSE(cpu::IsSuspended());
}

TEST(SuspendGame, QueuedTestEventsAreDeliveredTwiceByTheFrameLoop) {
  // Deliveries are numbered across the run; the test's own count starts at the first.
  video::QueueSuspendTestEvent(SDL_APP_DIDENTERBACKGROUND);
  CaptureStderr();
  EXPECT_FALSE(video::PumpFrame());  // no window in this build
  std::string log = GetCapturedStderr();
  EXPECT_TRUE(cpu::IsSuspended());
  // Each delivery is logged; the second suspension changes nothing.
  EXPECT_TRUE(Matches(log,
                      "^\\[test\\] DFMNW_TEST_SUSPEND: deliver SDL_EVENT_DID_ENTER_BACKGROUND \\(#1\\)\n"
                      "\\[suspend\\] suspended: [^\n]*\n"))
      << log;
  EXPECT_TRUE(Matches(log, "deliver SDL_EVENT_DID_ENTER_BACKGROUND \\(#2\\)\n"
                           "(?!\\[suspend\\])"))
      << log;
  EXPECT_EQ(log.find("[suspend]"), log.rfind("[suspend]")) << log;

  video::QueueSuspendTestEvent(SDL_APP_DIDENTERFOREGROUND);
  CaptureStderr();
  video::PumpFrame();
  log = GetCapturedStderr();
  EXPECT_FALSE(cpu::IsSuspended());
  EXPECT_TRUE(Matches(log, "deliver SDL_EVENT_DID_ENTER_FOREGROUND \\(#3\\)\n\\[suspend\\] resumed after"))
      << log;
  EXPECT_TRUE(Matches(log, "deliver SDL_EVENT_DID_ENTER_FOREGROUND \\(#4\\)\n")) << log;

  // The numbers go on across events; 0x102 and numbers outside the table have no name.
  video::QueueSuspendTestEvent(0x102);
  video::QueueSuspendTestEvent(0x1234);
  CaptureStderr();
  video::PumpFrame();
  EXPECT_EQ(GetCapturedStderr(),
            "[test] DFMNW_TEST_SUSPEND: deliver an unknown event (#5)\n"
            "[test] DFMNW_TEST_SUSPEND: deliver an unknown event (#6)\n"
            "[test] DFMNW_TEST_SUSPEND: deliver an unknown event (#7)\n"
            "[test] DFMNW_TEST_SUSPEND: deliver an unknown event (#8)\n");

  CaptureStderr();
  video::PumpFrame();  // nothing queued
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(VideoOutput, WithoutAWindowNothingHoldsTheGpu) {
  EXPECT_FALSE(video::IsGpuHeld());
  {
    std::unique_lock lock(video::QueueMutex());
    video::WaitWhileSuspended(lock);  // returns at once
  }
  EXPECT_TRUE(video::IsVisible());
  EXPECT_EQ(video::RefreshesPerFrame(), 1);
  EXPECT_EQ(video::RefreshGridStats().VblankPeriod(), 16'667'000.0);

}

TEST(VideoOutput, HeadlessInitOpensNothing) {
  setenv("DFMNW_HEADLESS", "1", 1);
  EXPECT_FALSE(video::Init());
  unsetenv("DFMNW_HEADLESS");
  EXPECT_FALSE(video::HasWindow());
  EXPECT_EQ(video::GetVulkanContext(), nullptr);
}

}  // namespace
