// The present path at 1280x720 under a private X server on lavapipe, V-Sync off (MAILBOX):
// frames a second with a GPU picture handed over every pass (an R8G8B8A8 image on the shared
// device, as the renderer hands them) and with the host-memory road (NoteFrontBuffer every
// pass), against vkcube on the same server in the same run (its rate from the difference of
// two runs of different frame counts, which leaves its start-up out). Goal: at least 0.6x
// vkcube. Then the main thread's CPU time per presented frame against a minimal loop on the
// same window and device: the window's events, acquire, clear, submit and present. Goal: at
// most 1.5x.
#include <SDL.h>
#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/kernel/guest_memory.h"
#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/store.h"
#include "tests/support/front_picture.h"
#include "tests/support/renderer_picture.h"
#include "tests/support/vkcube_rate.h"
#include "tests/support/xvfb_server.h"
#include "video/hand_over.h"
#include "video/hdr_output.h"
#include "video/presenter.h"
#include "video/swapchain.h"
#include "video/swapchain_check.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr double kSeconds = 3;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct Rate {
  double fps = 0;
  double cpuUsPerFrame = 0;
};

// Runs `pass` for a few seconds; frames are counted by `presented`. The warm-up also outlasts
// the swapchain's close checking after start-up (the surface asked every frame for 120
// frames), so the steady state is what is measured.
template <typename Pass, typename Presented>
Rate Measure(Pass pass, Presented presented) {
  for (int i = 0; i < 30 || (i < 400 && video::TheSwapchainCheck().countdown != 0); ++i) pass();  // warm
  const std::uint64_t frames0 = presented();
  const double cpu0 = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < kSeconds) pass();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double frames = static_cast<double>(presented() - frames0);
  return {frames / seconds, (ThreadCpuSeconds() - cpu0) / frames * 1e6};
}

// The least a frame can do on the same window: take the window system's events, acquire,
// clear, submit, present, with the presenter's own two fenced slots. A windowed program must
// empty its event queue each frame (vkcube polls its X connection every frame too), and on X
// that read costs more after a present than in a tight loop, so the loop is only fair with it.
std::uint64_t g_minimal_frames = 0;
void MinimalFrame() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
  }
  video::detail::VideoState& state = video::detail::State();
  video::SwapchainRecord& swapchain = video::Swapchain();
  video::FrameSlot& slot = state.slots[g_minimal_frames & 1];
  vkWaitForFences(state.device, 1, &slot.done, VK_TRUE, UINT64_MAX);
  std::uint32_t index = 0;
  if (vkAcquireNextImageKHR(state.device, swapchain.handle, UINT64_MAX, slot.imageAcquired, VK_NULL_HANDLE, &index) <
      0)
    return;
  vkResetFences(state.device, 1, &slot.done);
  vkResetCommandBuffer(slot.commands, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot.commands, &begin);
  const VkImage image = swapchain.images[index];
  video::ImageBarrier(slot.commands, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const VkClearColorValue colour{{0.2f, 0.5f, 0.8f, 1}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(slot.commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  video::ImageBarrier(slot.commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                      VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vkEndCommandBuffer(slot.commands);
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &slot.imageAcquired;
  submit.pWaitDstStageMask = &stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &slot.commands;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &swapchain.semaphores[index];
  std::lock_guard lock(video::QueueMutex());
  vkQueueSubmit(state.queue, 1, &submit, slot.done);
  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &swapchain.semaphores[index];
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain.handle;
  present.pImageIndices = &index;
  vkQueuePresentKHR(state.queue, &present);
  ++g_minimal_frames;
}

}  // namespace

int main() {
  for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.json", "/usr/local/share/vulkan/icd.d/lvp_icd.json"}) {
    if (std::getenv("VK_DRIVER_FILES") == nullptr && std::filesystem::exists(icd)) setenv("VK_DRIVER_FILES", icd, 1);
  }
  test_support::XvfbServer server;
  if (!server.Started()) {
    fmt::print(stderr, "Xvfb didn't start\n");
    return 1;
  }
  server.Export();
  char data[] = "/tmp/vantrel-present-bench-XXXXXX";
  if (mkdtemp(data) == nullptr) return 1;
  setenv("XDG_DATA_HOME", data, 1);
  setenv("XDG_CONFIG_HOME", data, 1);
  settings::Load();
  settings::Set(settings::ids::kVsync, 0);
  if (!video::Init()) {
    fmt::print(stderr, "no window or Vulkan device\n");
    return 1;
  }
  auto presented = [] { return video::Presenter().presented; };

  test_support::RendererPicture made = test_support::MakeRendererPicture(kWidth, kHeight, {{0.2f, 0.5f, 0.8f, 1}});
  const VkImage picture = made.image;
  const Rate gpu = Measure(
      [&] {
        video::SubmitFrontImage(picture, kWidth, kHeight, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
        video::PumpFrame();
      },
      presented);

  const test_support::FrontLayout layout{true, false, 2, 0, 1, 2};
  constexpr std::uint32_t kBuffer = 0x00100000;
  test_support::WriteFrontBuffer(layout, kWidth, kHeight, kernel::HostAddress(0xA0000000 + kBuffer));
  const std::array<std::uint32_t, 6> fetch = test_support::FrontFetch(layout, kBuffer, kWidth);
  const Rate host = Measure(
      [&] {
        video::NoteFrontBuffer(fetch.data(), kWidth, kHeight);
        video::PumpFrame();
      },
      presented);

  video::WaitQueueIdle();
  const Rate minimal = Measure(MinimalFrame, [] { return g_minimal_frames; });
  // The same loop held to the pump's frame rate: its caches go as cold between frames as the
  // pump's do (shown beside the goal's figure, not used for it).
  const auto period = std::chrono::duration<double>(gpu.fps > 0 ? 1 / gpu.fps : 0);
  const Rate paced = Measure(
      [&] {
        const Clock::time_point start = Clock::now();
        MinimalFrame();
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period));
      },
      [] { return g_minimal_frames; });
  test_support::DestroyRendererPicture(made);
  video::Shutdown();

  const double cube = test_support::VkcubeFps(server);

  fmt::print("Present path at 1280x720 on lavapipe under Xvfb, V-Sync off (MAILBOX):\n");
  fmt::print("  GPU picture every pass:  {:.0f} fps (the default chain: anti-aliasing, bicubic, tone)\n", gpu.fps);
  fmt::print("  host-memory road:        {:.0f} fps (NoteFrontBuffer of a tiled 8_8_8_8 buffer every pass)\n",
             host.fps);
  if (cube > 0) {
    fmt::print("  vkcube --present_mode 1: {:.0f} fps; GPU picture / vkcube = {:.2f} (goal at least 0.6)\n", cube,
               gpu.fps / cube);
  } else {
    fmt::print("  vkcube didn't run\n");
  }
  fmt::print("Main thread's CPU time per presented frame:\n");
  fmt::print("  pump with a GPU picture: {:.0f} us\n", gpu.cpuUsPerFrame);
  fmt::print("  minimal events-acquire-clear-submit-present: {:.0f} us ({:.0f} fps); pump / minimal = {:.2f} (goal "
             "at most 1.5)\n",
             minimal.cpuUsPerFrame, minimal.fps, gpu.cpuUsPerFrame / minimal.cpuUsPerFrame);
  fmt::print("  the same loop held to the pump's {:.0f} fps: {:.0f} us; pump / that = {:.2f}\n", paced.fps,
             paced.cpuUsPerFrame, gpu.cpuUsPerFrame / paced.cpuUsPerFrame);
  std::filesystem::remove_all(data);
  return 0;
}
