// Video start-up for real: a window under a private X server and the Vulkan device on
// lavapipe, with the validation layer on. Start-up runs once a process, so the story runs in
// order: start, the window loop's events, a suspension, shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <string>
#include <thread>

#include "runtime/signals.h"
#include "tests/support/thread_names.h"
#include "tests/support/xvfb_server.h"
#include "diagnostics/system_summary.h"
#include "runtime/sdl_adapter.h"
#include "video/display.h"
#include "video/swapchain.h"
#include "video/video_state.h"
#include "video/suspend.h"
#include "video/video_output.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

void PushWindowEvent(uint8_t sub_id) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = sub_id;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

TEST(VideoWindow, StartsTheDeviceRunsTheLoopAndShutsDown) {
  test_support::XvfbServer server;
  ASSERT_TRUE(server.Started());
  server.Export();
  char data[] = "/tmp/vantrel-video-XXXXXX";
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_DATA_HOME", data, 1);

  EXPECT_EQ(video::GetVulkanContext(), nullptr);
  CaptureStdout();  // where the validation layer reports
  CaptureStderr();
  ASSERT_TRUE(video::Init());
  const std::string log = GetCapturedStderr();
  const std::string validation = GetCapturedStdout();
  EXPECT_EQ((log + validation).find("Validation Error"), std::string::npos) << log << validation;

  // The start-up lines, in order.
  size_t at = 0;
  for (const char* line :
       {"[video] Vulkan devices: 0 llvmpipe (", "; using 0: the only one that can present to the window\n",
        "[video] llvmpipe (", "is not an integrated GPU: the full-quality defaults",
        "[video] occlusion queries counted on the GPU (DFMNW_OCCLUSION=0 turns it off; host query "
        "reset: yes)\n",
        "[vblank] no present timing (VK_KHR_present_wait) on this device",
        "[vblank] VK_KHR_present_id no, VK_KHR_present_wait no: presents not timed on llvmpipe (",
        "[video] swapchain: SDR (B8G8R8A8_UNORM, sRGB)\n", "[video] present mode FIFO (V-Sync on)\n",
        "[video] swapchain: FIFO (V-Sync on), 3 images (the surface offers IMMEDIATE, MAILBOX, FIFO, "
        "FIFO_RELAXED, and 3 or more images)\n",
        "[video] display screen: 1920x1080 at 0.00 Hz (seen at start); its refresh rate is unknown\n",
        ", swapchain 1280x720\n", "[video] screen 1920x1080, monitor 0x0, desktop\n"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  // The context the renderer borrows.
  const video::VulkanContext* context = video::GetVulkanContext();
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->device, VK_NULL_HANDLE);
  EXPECT_NE(context->queue, VK_NULL_HANDLE);
  EXPECT_EQ(context->queueMutex, &video::QueueMutex());
  EXPECT_NE(context->cmdBeginRendering, nullptr);
  EXPECT_NE(context->cmdEndRendering, nullptr);
  EXPECT_NE(context->getMemoryHostPointerProperties, nullptr);
  EXPECT_TRUE(context->occlusionQueries);
  EXPECT_NE(context->resetQueryPool, nullptr);
  EXPECT_FALSE(context->intelIntegrated);
  EXPECT_EQ(context->shadingRateWidth, 0u);

  // The accessors at start; no present thread without present timing.
  EXPECT_TRUE(video::HasWindow());
  EXPECT_FALSE(video::PresentTimingUsable());
  EXPECT_FALSE(video::IsGameMode());
  EXPECT_FALSE(video::IsFullscreen());
  EXPECT_FALSE(video::FullscreenDiffersFromSetting());
  EXPECT_TRUE(video::HasFocus());
  EXPECT_TRUE(video::IsVisible());
  const std::vector<std::string> threads = test_support::ThreadNames(getpid());
  EXPECT_EQ(std::find(threads.begin(), threads.end(), "dfmnw-present"), threads.end());

  // The display line came with the first swapchain, and not again while nothing about the
  // display changes.
  CaptureStderr();
  video::RefreshFitText("seen at start");
  video::RefreshFitText("seen as the swapchain was rebuilt");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(video::CurrentDisplayRefresh().multiple, 1);
  EXPECT_EQ(video::CurrentDisplayRefresh().periodNs, 0.0);

  // A resize rebuilds the swapchain at the window's new size; rebuilds at the same size are
  // logged ten times, the tenth saying so.
  {
    video::detail::VideoState& state = video::detail::State();
    sdl::SetWindowSize(state.window, 1000, 600);
    VkSurfaceCapabilitiesKHR caps{};
    for (int attempt = 0; attempt < 500; ++attempt) {
      SDL_PumpEvents();
      vkGetPhysicalDeviceSurfaceCapabilitiesKHR(state.physicalDevice, state.surface, &caps);
      if (caps.currentExtent.width == 1000 && caps.currentExtent.height == 600) break;
      SDL_Delay(10);
    }
    ASSERT_EQ(caps.currentExtent.width, 1000u) << "the X server never resized the window";
    auto rebuild = [&](const char* reason) {
      {
        std::lock_guard lock(video::QueueMutex());
        vkQueueWaitIdle(state.queue);
      }
      video::DestroySwapchain();
      video::Swapchain().rebuildReason = reason;
      return video::CreateSwapchain();
    };
    CaptureStdout();
    CaptureStderr();
    ASSERT_TRUE(rebuild("the size changed"));
    std::string lines = GetCapturedStderr();
    EXPECT_NE(lines.find("[video] swapchain 1000x600 (was 1280x720; the size changed)\n"), std::string::npos) << lines;
    const std::string summary = diag::DescribeSystem();
    EXPECT_NE(summary.find("window 1000x600 pixels, swapchain 1000x600"), std::string::npos) << summary;
    CaptureStderr();
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(rebuild("VK_SUBOPTIMAL_KHR at the same size"));
    lines = GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 10) << lines;
    EXPECT_NE(lines.find("[video] swapchain 1000x600 again (VK_SUBOPTIMAL_KHR at the same size)\n"), std::string::npos);
    EXPECT_NE(lines.find("[video] swapchain 1000x600 again (VK_SUBOPTIMAL_KHR at the same size); no more same-size "
                         "rebuilds logged\n"),
              std::string::npos)
        << lines;
    const std::string validation = GetCapturedStdout();
    EXPECT_EQ(validation.find("Validation Error"), std::string::npos) << validation;
    EXPECT_EQ(video::SwapchainExtent().width, 1000u);
    EXPECT_EQ(video::Swapchain().views.size(), video::Swapchain().images.size());
  }

  // The window loop: focus and visibility follow their events; close and quit end it.
  EXPECT_TRUE(video::PumpFrame());
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  EXPECT_TRUE(video::PumpFrame());
  EXPECT_FALSE(video::HasFocus());
  EXPECT_FALSE(video::IsVisible());
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  EXPECT_TRUE(video::PumpFrame());
  EXPECT_TRUE(video::HasFocus());
  EXPECT_TRUE(video::IsVisible());
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(video::PumpFrame());
  // SDL ends a drain at a mark it queued when the drain began; the pass that the close cut
  // short left it behind, so the next pass only reaches that mark.
  EXPECT_TRUE(video::PumpFrame());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_FALSE(video::PumpFrame());
  EXPECT_TRUE(video::PumpFrame());  // the queue is empty again
  app::g_signal_word.store(SIGTERM);
  EXPECT_FALSE(video::PumpFrame());
  app::g_signal_word.store(0);

  // The lifecycle watch sees events as they are raised: entering the background holds the GPU,
  // and a submission waiting on it goes on once the game is back in the foreground.
  CaptureStderr();
  SDL_Event background{};
  background.type = SDL_APP_WILLENTERBACKGROUND;
  ASSERT_EQ(SDL_PushEvent(&background), 1);
  EXPECT_TRUE(video::IsGpuHeld());
  std::thread submission([] {
    std::unique_lock lock(video::QueueMutex());
    video::WaitWhileSuspended(lock);
  });
  SDL_Event foreground{};
  foreground.type = SDL_APP_DIDENTERFOREGROUND;
  ASSERT_EQ(SDL_PushEvent(&foreground), 1);
  submission.join();
  const std::string suspension = GetCapturedStderr();
  EXPECT_FALSE(video::IsGpuHeld());
  EXPECT_NE(suspension.find("[suspend] suspended: "), std::string::npos) << suspension;
  EXPECT_NE(suspension.find("[suspend] resumed after "), std::string::npos) << suspension;
  EXPECT_TRUE(video::PumpFrame());  // the two events, already handled

  // Shutdown closes the window; the context stays for the rest of the process.
  CaptureStdout();
  CaptureStderr();
  video::Shutdown();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout().find("Validation Error"), std::string::npos);
  EXPECT_FALSE(video::HasWindow());
  EXPECT_NE(video::GetVulkanContext(), nullptr);
  EXPECT_FALSE(video::PumpFrame());
  std::filesystem::remove_all(data);
}

}  // namespace
