// The frame road for real: front buffers written into guest memory, handed over from a second
// thread as the command processor does, presented in a window under a private X server on
// lavapipe with the validation layer on, and read back through the capture requests. Start-up
// runs once a process, so the story runs in order.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "diagnostics/process_end.h"
#include "tests/support/front_picture.h"
#include "tests/support/self_child.h"
#include "tests/support/xvfb_server.h"
#include "video/capture_serving.h"
#include "video/frame_capture.h"
#include "video/front_buffer.h"
#include "video/hand_over.h"
#include "video/presenter.h"
#include "video/swapchain.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using test_support::FrontLayout;

constexpr std::uint32_t kBuffer = 0x00100000;  // physical
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

bool Ready(const std::future<video::CapturedFrame>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Passes until every future is answered; each pass that has a new picture presents it.
void PumpUntilAnswered(std::initializer_list<const std::future<video::CapturedFrame>*> futures) {
  for (int pass = 0; pass < 500; ++pass) {
    bool all = true;
    for (const auto* future : futures) all = all && Ready(*future);
    if (all) return;
    ASSERT_TRUE(video::PumpFrame());
  }
  FAIL() << "a capture was never answered";
}

// As the command processor does: the swap's front buffer from its own thread.
void SwapFrom(const std::array<std::uint32_t, 6>& fetch) {
  std::thread([&] { video::NoteFrontBuffer(fetch.data(), kWidth, kHeight); }).join();
}

std::vector<std::uint32_t> Converted(const std::array<std::uint32_t, 6>& fetch) {
  std::vector<std::uint32_t> pixels;
  EXPECT_TRUE(video::ConvertFrontBuffer(fetch.data(), kWidth, kHeight, kernel::HostAddress(0xA0000000),
                                        kernel::kPhysicalSize, pixels));
  return pixels;
}

// The number of pixels that differ from the conversion and from the known picture.
struct Differences {
  std::size_t fromConversion = 0;
  std::size_t fromKnown = 0;
};
Differences Compare(const video::CapturedFrame& frame, const std::vector<std::uint32_t>& converted) {
  Differences d;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* got = &frame.rgb[(std::size_t(y) * kWidth + x) * 3];
      const std::uint32_t want = converted[std::size_t(y) * kWidth + x];
      if (got[0] != std::uint8_t(want >> 16) || got[1] != std::uint8_t(want >> 8) || got[2] != std::uint8_t(want))
        ++d.fromConversion;
      const std::array<std::uint8_t, 3> known = test_support::KnownPixel(x, y);
      if (got[0] != known[0] || got[1] != known[1] || got[2] != known[2]) ++d.fromKnown;
    }
  }
  return d;
}

int g_out_of_date = 0;
VkResult AcquireOutOfDateOnce(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, std::uint32_t* index) {
  if (g_out_of_date > 0) {
    --g_out_of_date;
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  return vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, signal, VK_NULL_HANDLE, index);
}

VkResult AcquireLost(VkDevice, VkSwapchainKHR, VkSemaphore, std::uint32_t*) { return VK_ERROR_DEVICE_LOST; }

TEST(VideoWindowE2e, ShowsEachLayoutServesItsCapturesAndBoxesItInAnotherWindow) {
  test_support::XvfbServer server;
  ASSERT_TRUE(server.Started());
  server.Export();
  char data[] = "/tmp/vantrel-front-XXXXXX";
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_DATA_HOME", data, 1);
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, kWidth);

  // Before any picture: answered empty by the next pass.
  {
    std::future<video::CapturedFrame> early = video::CaptureFrame();
    EXPECT_FALSE(Ready(early));
    ASSERT_TRUE(video::PumpFrame());
    ASSERT_TRUE(Ready(early));
    EXPECT_TRUE(early.get().rgb.empty());
  }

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
    test_support::WriteFrontBuffer(c.layout, kWidth, kHeight, kernel::HostAddress(0xA0000000 + kBuffer));
    last = test_support::FrontFetch(c.layout, kBuffer, kWidth);
    std::future<video::CapturedFrame> shown = video::CaptureFrame();
    const std::uint64_t presented = video::Presenter().presented;
    SwapFrom(last);
    PumpUntilAnswered({&shown});
    EXPECT_EQ(video::Presenter().presented, presented + 1);
    const video::CapturedFrame frame = shown.get();
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    const Differences d = Compare(frame, Converted(last));
    EXPECT_EQ(d.fromConversion, 0u);
    EXPECT_EQ(d.fromKnown, 0u);
  }
  EXPECT_EQ(video::PresentCounts().handedOver, handedBefore + 3);

  // Requests of one frame: a whole rectangle and a clamped one equal the whole picture, two
  // whole requests get the same copy, and an empty rectangle is answered at once.
  {
    std::future<video::CapturedFrame> whole = video::CaptureFrame();
    std::future<video::CapturedFrame> again = video::CaptureFrame();
    std::future<video::CapturedFrame> region = video::CaptureRegion(0, 0, 1, 1);
    std::future<video::CapturedFrame> clamped = video::CaptureRegion(-0.5f, -1, 2, 1.5f);
    std::future<video::CapturedFrame> quarter = video::CaptureRegion(0.5f, 0.5f, 1, 1);
    std::future<video::CapturedFrame> empty = video::CaptureRegion(0.5f, 0, 0.5f, 1);
    ASSERT_TRUE(Ready(empty));
    EXPECT_TRUE(empty.get().rgb.empty());
    SwapFrom(last);
    PumpUntilAnswered({&whole, &again, &region, &clamped, &quarter});
    const video::CapturedFrame a = whole.get();
    ASSERT_EQ(a.rgb.size(), std::size_t(kWidth) * kHeight * 3);
    EXPECT_TRUE(again.get().rgb == a.rgb);
    EXPECT_TRUE(region.get().rgb == a.rgb);
    EXPECT_TRUE(clamped.get().rgb == a.rgb);
    const video::CapturedFrame q = quarter.get();
    ASSERT_EQ(q.width, kWidth / 2);
    ASSERT_EQ(q.height, kHeight / 2);
    for (std::uint32_t y = 0; y < q.height; y += 37) {
      for (std::uint32_t x = 0; x < q.width; x += 41) {
        const std::array<std::uint8_t, 3> known = test_support::KnownPixel(x + kWidth / 2, y + kHeight / 2);
        ASSERT_EQ(q.rgb[(std::size_t(y) * q.width + x) * 3 + 0], known[0]) << x << "," << y;
      }
    }
  }

  // An out-of-date acquire presents nothing: the rectangle is answered empty at once, the whole
  // picture in a later frame.
  {
    video::SetAcquireForTesting(AcquireOutOfDateOnce);
    g_out_of_date = 1;
    std::future<video::CapturedFrame> whole = video::CaptureFrame();
    std::future<video::CapturedFrame> region = video::CaptureRegion(0, 0, 0.5f, 0.5f);
    const std::uint64_t presented = video::Presenter().presented;
    SwapFrom(last);
    ASSERT_TRUE(video::PumpFrame());
    EXPECT_EQ(g_out_of_date, 0);
    EXPECT_EQ(video::Presenter().presented, presented);
    ASSERT_TRUE(Ready(region));
    EXPECT_TRUE(region.get().rgb.empty());
    EXPECT_FALSE(Ready(whole));
    SwapFrom(last);
    PumpUntilAnswered({&whole});
    EXPECT_EQ(video::Presenter().presented, presented + 1);
    EXPECT_EQ(Compare(whole.get(), Converted(last)).fromKnown, 0u);
    video::SetAcquireForTesting(nullptr);
  }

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

  video::Shutdown();
  // The failures of the checks above went to the captured output too.
  const std::string validation = GetCapturedStdout();
  std::fputs(validation.c_str(), stderr);
  EXPECT_EQ(validation.find("Validation Error"), std::string::npos);
  std::filesystem::remove_all(data);
}

// The child of the test below: a lost device in the first frame.
TEST(VideoDeviceLost, DISABLED_Child) {
  test_support::XvfbServer server;
  ASSERT_TRUE(server.Started());
  server.Export();
  char data[] = "/tmp/vantrel-lost-XXXXXX";
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_DATA_HOME", data, 1);
  ASSERT_TRUE(video::Init());
  diag::SetQuitHook([] { std::fputs("quit hook ran\n", stderr); });
  const FrontLayout layout{false, false, 2, 0, 1, 2};
  test_support::WriteFrontBuffer(layout, kWidth, kHeight, kernel::HostAddress(0xA0000000 + kBuffer));
  const std::array<std::uint32_t, 6> fetch = test_support::FrontFetch(layout, kBuffer, kWidth);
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
