// The per-frame pump in a window under a private X server: the test suspend events, the
// DFMNW_WINDOW_AT steps, the window-size rule, fullscreen through the setting, the live
// rebuilds and the end by a signal. Start-up runs once a process, so the story runs in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <string>

#include "runtime/cpu/suspend_gate.h"
#include "runtime/signals.h"
#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/store.h"
#include "tests/support/window_session.h"
#include "video/suspend.h"
#include "video/swapchain.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
namespace ids = settings::ids;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Passes (each a few ms) until the condition holds; the log of them.
template <typename Condition>
std::string PumpUntil(Condition condition, int passes = 400) {
  CaptureStderr();
  for (int pass = 0; pass < passes && !condition(); ++pass) {
    EXPECT_TRUE(video::PumpFrame());
    SDL_Delay(2);
  }
  return GetCapturedStderr();
}

std::string OnePass() {
  CaptureStderr();
  EXPECT_TRUE(video::PumpFrame());
  return GetCapturedStderr();
}

TEST(VideoPump, EventsStepsSettingsAndTheEnd) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  setenv("DFMNW_WINDOW_AT", "0:1000x600,0:windowed", 1);
  settings::Load();
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());

  // Two steps due at once: one a pass, in the order written.
  std::string log = OnePass();
  EXPECT_EQ(Count(log, "[video] DFMNW_WINDOW_AT: window 1000x600\n"), 1u) << log;
  EXPECT_EQ(Count(log, "DFMNW_WINDOW_AT: windowed"), 0u) << log;
  std::string second = OnePass();
  EXPECT_EQ(Count(second, "[video] DFMNW_WINDOW_AT: windowed\n"), 1u) << second;

  // The player's size is remembered (for the next launch), and the swapchain follows it.
  log += second + PumpUntil([] { return video::SwapchainExtent().width == 1000; });
  EXPECT_NE(log.find("[video] swapchain 1000x600 (was 1280x720; the size changed)\n"), std::string::npos) << log;
  EXPECT_EQ(settings::StoredValue(ids::kWindowWidth), 1000);
  EXPECT_EQ(settings::StoredValue(ids::kWindowHeight), 600);

  // Fullscreen through the setting: its own line once, none of the system's. Under Xvfb the
  // window then covers the display and keeps that size when fullscreen ends, which isn't
  // stored either.
  settings::Set(ids::kFullscreen, 1);
  log = PumpUntil([] { return video::SwapchainExtent().width == 1920; });
  settings::Set(ids::kFullscreen, 0);
  log += PumpUntil([] { return false; }, 20);
  EXPECT_EQ(Count(log, "[video] fullscreen on (setting)\n"), 1u) << log;
  EXPECT_EQ(Count(log, "[video] fullscreen off (setting)\n"), 1u) << log;
  EXPECT_EQ(Count(log, "by the system"), 0u) << log;
  EXPECT_FALSE(video::IsFullscreen());
  EXPECT_EQ(settings::StoredValue(ids::kWindowWidth), 1000);
  EXPECT_EQ(settings::StoredValue(ids::kWindowHeight), 600);

  // HDR Format while HDR is off rebuilds nothing; V-Sync does.
  settings::Set(ids::kHdrFormat, settings::GetValue(ids::kHdrFormat) == 0 ? 1 : 0);
  log = OnePass();
  EXPECT_EQ(Count(log, "again (V-Sync, HDR or Screen Resolution)"), 0u) << log;
  settings::Set(ids::kVsync, settings::GetValue(ids::kVsync) == 0 ? 1 : 0);
  log = OnePass();
  const VkExtent2D extent = video::SwapchainExtent();
  EXPECT_EQ(Count(log, "[video] swapchain " + std::to_string(extent.width) + "x" + std::to_string(extent.height) +
                           " again (V-Sync, HDR or Screen Resolution)\n"),
            1u)
      << log;

  // One queued test event: two numbered deliveries, the second suspension changing nothing.
  video::QueueSuspendTestEvent(0x103);
  log = OnePass();
  EXPECT_NE(log.find("[test] DFMNW_TEST_SUSPEND: deliver SDL_EVENT_WILL_ENTER_BACKGROUND (#1)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[test] DFMNW_TEST_SUSPEND: deliver SDL_EVENT_WILL_ENTER_BACKGROUND (#2)\n"), std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "[suspend] suspended"), 1u) << log;
  EXPECT_TRUE(video::IsGpuHeld());
  video::QueueSuspendTestEvent(0x106);
  log = OnePass();
  EXPECT_NE(log.find("deliver SDL_EVENT_DID_ENTER_FOREGROUND (#3)\n"), std::string::npos) << log;
  EXPECT_FALSE(video::IsGpuHeld());

  // A caught signal ends the loop.
  app::g_signal_word.store(SIGTERM);
  EXPECT_FALSE(video::PumpFrame());
  app::g_signal_word.store(0);

  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
