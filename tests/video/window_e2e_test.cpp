// The frame road for real: front buffers written into guest memory, handed over from a second
// thread as the command processor does, presented in a window under a private X server on
// lavapipe with the validation layer on, and read back through a capture; a lost device. Start-up
// runs once a process, so the story runs in order.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "diagnostics/process_end.h"
#include "tests/video/frame_road.h"
#include "tests/support/self_child.h"
#include "tests/support/renderer_picture.h"
#include "tests/support/window_session.h"
#include "ui/scripted_keys.h"
#include "video/capture_serving.h"
#include "video/frame_capture.h"
#include "video/front_buffer.h"
#include "video/hand_over.h"
#include "video/post_processing.h"
#include "video/presenter.h"
#include "video/swapchain.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using test_support::FrontLayout;

using namespace frame_road;

VkResult AcquireLost(VkDevice, VkSwapchainKHR, VkSemaphore, std::uint32_t*) { return VK_ERROR_DEVICE_LOST; }

TEST(VideoWindowE2e, ShowsEachLayoutAndBoxesItInAnotherWindow) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  // The blit fall-back: pictures reach the screen as they are, so they compare exactly.
  video::SetScalePipelinesUnavailableForTesting(true);
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, kWidth);

  // Each layout shown equals its conversion, which equals the known picture.
  const struct {
    const char* name;
    FrontLayout layout;
  } layouts[] = {
      {"linear 8_8_8_8, 8-in-32", {false, false, 2, 0, 1, 2}},
      {"tiled 8_8_8_8, 8-in-16, channels 2 1 0", {true, false, 1, 2, 1, 0}},
      {"tiled 2_10_10_10, 16-in-32", {true, true, 3, 0, 1, 2}},
  };
  const std::uint64_t handedBefore = video::PresentCounts().handedOver;
  std::array<std::uint32_t, 6> last{};
  for (const auto& c : layouts) {
    SCOPED_TRACE(c.name);
    last = WriteBuffer(c.layout);
    std::future<video::CapturedFrame> shown = video::CaptureFrame();
    const std::uint64_t presented = video::Presenter().presented;
    SwapFrom(last);
    PumpUntilAnswered({&shown});
    EXPECT_EQ(video::Presenter().presented, presented + 1);
    const Differences d = Compare(shown.get(), Converted(last));
    EXPECT_EQ(d.fromConversion, 0u);
    EXPECT_EQ(d.fromKnown, 0u);
  }
  EXPECT_EQ(video::PresentCounts().handedOver, handedBefore + 3);

  // In a 1000x600 window the picture is boxed to 16:9: 1000x562 from row 19.
  {
    SDL_Window* window = video::detail::State().window;
    CaptureStderr();
    SDL_SetWindowSize(window, 1000, 600);
    for (int pass = 0; pass < 500 && video::SwapchainExtent().width != 1000; ++pass) {
      ASSERT_TRUE(video::PumpFrame());
      SDL_Delay(2);
    }
    const std::string log = GetCapturedStderr();
    ASSERT_EQ(video::SwapchainExtent().width, 1000u) << log;
    ASSERT_EQ(video::SwapchainExtent().height, 600u);
    const VkRect2D rect = video::CapturePictureRect({1000, 600}, {1000, 562});
    EXPECT_EQ(rect.offset.y, 19);
    std::future<video::CapturedFrame> boxed = video::CaptureFrame();
    SwapFrom(last);
    PumpUntilAnswered({&boxed});
    const video::CapturedFrame frame = boxed.get();
    ASSERT_EQ(frame.width, 1000u);
    ASSERT_EQ(frame.height, 562u);
    // The middle of each bar keeps its colour through the scaling.
    for (std::uint32_t bar = 0; bar < 8; ++bar) {
      const std::uint32_t x = (bar * 160 + 80) * 1000 / 1280, y = 100;
      const std::array<std::uint8_t, 3> known = test_support::KnownPixel(bar * 160 + 80, 100);
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(frame.rgb[(std::size_t(y) * 1000 + x) * 3 + ch], known[ch]) << bar;
    }
  }

  // A renderer's picture, read in its general layout and converted from R8G8B8A8; forgotten,
  // it is no longer the current picture.
  {
    test_support::RendererPicture picture = test_support::MakeRendererPicture(640, 360, {{1, 0, 0.5f, 1}});
    ASSERT_NE(picture.image, VK_NULL_HANDLE);
    std::future<video::CapturedFrame> shown = video::CaptureFrame();
    video::SubmitFrontImage(picture.image, 640, 360, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    PumpUntilAnswered({&shown});
    const video::CapturedFrame frame = shown.get();
    ASSERT_EQ(frame.width, 1000u);  // scaled into the 1000x600 window's 16:9 box
    ASSERT_EQ(frame.height, 562u);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frame.rgb.size(); i += 3)
      wrong += frame.rgb[i] != 255 || frame.rgb[i + 1] != 0 || frame.rgb[i + 2] != 128;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(video::Presenter().current.image, picture.image);
    test_support::DestroyRendererPicture(picture);
    EXPECT_EQ(video::Presenter().current.image, VK_NULL_HANDLE);
  }

  // A UI shot asked for on the blit fall-back is taken from the frame that shows it (saved, or
  // its can't-save line where the working folder has no build folder).
  {
    CaptureStderr();
    ui::RequestShot();
    std::future<video::CapturedFrame> shown = video::CaptureFrame();
    SwapFrom(last);
    PumpUntilAnswered({&shown});
    const std::string log = GetCapturedStderr();
    EXPECT_FALSE(ui::ShotPending()) << log;
    EXPECT_TRUE(log.find("[video] presented frame saved to build/ui_shot_") != std::string::npos ||
                log.find("[video] can't save a presented frame to build/ui_shot_") != std::string::npos)
        << log;
  }

  // The hand-over with a window, taken as the presenter takes it (nothing is pumped, so the
  // made-up images are never drawn).
  {
    auto image = [](std::uintptr_t n) { return reinterpret_cast<VkImage>(n); };
    video::HandOver& h = video::TheHandOver();
    // Two game frames before a present: only the second is taken, the first counted replaced.
    const std::uint64_t replaced = h.gameReplaced.load();
    video::SubmitFrontImage(image(1), 64, 32, 0, 0, 0, 0.1f, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    video::SubmitFrontImage(image(2), 64, 32, 0, 0, 0, 0.2f, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    EXPECT_EQ(h.gameReplaced.load(), replaced + 1);
    video::TakenPicture taken = video::TakeHandedPicture();
    EXPECT_TRUE(taken.taken && !taken.between && taken.picture.image == image(2));
    EXPECT_EQ(taken.picture.time, 0.2f);
    EXPECT_FALSE(video::TakeHandedPicture().taken);
    // A GPU frame discards a waiting host picture.
    SwapFrom(last);
    video::SubmitFrontImage(image(3), 64, 32, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
    taken = video::TakeHandedPicture();
    EXPECT_EQ(taken.picture.image, image(3));
    EXPECT_TRUE(taken.hostPixels.empty());
    EXPECT_FALSE(video::TakeHandedPicture().taken);
    // A game frame and an in-between picture are taken in the order they came, either way.
    for (const bool gameFirst : {true, false}) {
      SCOPED_TRACE(gameFirst ? "game frame first" : "in-between picture first");
      const auto game = [&] { video::SubmitFrontImage(image(4), 64, 32, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE); };
      const auto between = [&] {
        video::SubmitFrontImage(image(5), 64, 32, 0, 0, 0.5f, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
      };
      if (gameFirst) {
        game();
        between();
      } else {
        between();
        game();
      }
      const video::TakenPicture first = video::TakeHandedPicture();
      const video::TakenPicture second = video::TakeHandedPicture();
      EXPECT_EQ(first.between, !gameFirst);
      EXPECT_EQ(second.between, gameFirst);
      EXPECT_FALSE(video::TakeHandedPicture().taken);
    }
  }

  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

// The child of the test below: a lost device in the first frame.
TEST(VideoDeviceLost, DISABLED_Child) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  ASSERT_TRUE(video::Init());
  diag::SetQuitHook([] { std::fputs("quit hook ran\n", stderr); });
  const std::array<std::uint32_t, 6> fetch = WriteBuffer({false, false, 2, 0, 1, 2});
  video::SetAcquireForTesting(AcquireLost);
  SwapFrom(fetch);
  video::PumpFrame();
  std::fputs("the lost device didn't end the run\n", stderr);
}

// A lost device can't be recovered: the run ends as a quit does, through the quit hook, but
// with exit code 1, after its failed line.
TEST(VideoDeviceLost, EndsTheRunLikeAQuitWithExitCode1) {
  const test_support::ChildOutput child = test_support::RunSelf("VideoDeviceLost.DISABLED_Child", {});
  ASSERT_TRUE(WIFEXITED(child.status)) << child.text;
  EXPECT_EQ(WEXITSTATUS(child.status), 1) << child.text;
  const std::size_t failed = child.text.find("[video] vkAcquireNextImageKHR failed: -4\n");
  ASSERT_NE(failed, std::string::npos) << child.text;
  EXPECT_NE(child.text.find("quit hook ran\n", failed), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("didn't end the run"), std::string::npos) << child.text;
}

}  // namespace
