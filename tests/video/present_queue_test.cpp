// The queue mutex while a frame renders, in a window under a private X server on lavapipe with
// the validation layer on: the pump holds it for its queue calls only, so the renderer's
// submissions aren't held back while a present that waits for the frame's rendering would wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "tests/support/window_session.h"
#include "tests/video/frame_road.h"
#include "video/presenter.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace {

using testing::internal::CaptureStdout;
using namespace frame_road;

// Before the frame's submission, a command buffer that waits for a host event: the frame can't
// finish rendering until the test sets it.
VkEvent g_gate = VK_NULL_HANDLE;
VkCommandBuffer g_gate_commands = VK_NULL_HANDLE;
std::mutex g_mutex;
std::condition_variable g_submitted_condition;
bool g_submitted = false;
// Set by the test once it held the queue mutex, just before it opened the gate.
std::atomic<bool> g_held{false};
// Whether the test had held the queue mutex at the pump's last clock reading (after its present).
std::atomic<bool> g_held_at_last_reading{false};

VkResult SubmitBehindTheGate(VkQueue queue, const VkSubmitInfo* submit, VkFence fence) {
  VkSubmitInfo gate{};
  gate.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  gate.commandBufferCount = 1;
  gate.pCommandBuffers = &g_gate_commands;
  VkResult result = vkQueueSubmit(queue, 1, &gate, VK_NULL_HANDLE);
  if (result == VK_SUCCESS) result = vkQueueSubmit(queue, 1, submit, fence);
  std::lock_guard lock(g_mutex);
  g_submitted = true;
  g_submitted_condition.notify_all();
  return result;
}

std::int64_t Clock() {
  g_held_at_last_reading = g_held.load();
  return platform::MonotonicNs();
}

TEST(VideoPresentQueue, FreeWhileTheFrameRenders) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  const std::array<std::uint32_t, 6> fetch = WriteBuffer({true, false, 1, 2, 1, 0});
  SwapFrom(fetch);
  const video::detail::VideoState& state = video::detail::State();
  VkEventCreateInfo event{};
  event.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  ASSERT_EQ(vkCreateEvent(state.device, &event, nullptr, &g_gate), VK_SUCCESS);
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  poolInfo.queueFamilyIndex = state.queueFamily;
  VkCommandPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateCommandPool(state.device, &poolInfo, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  ASSERT_EQ(vkAllocateCommandBuffers(state.device, &allocate, &g_gate_commands), VK_SUCCESS);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(g_gate_commands, &begin);
  vkCmdWaitEvents(g_gate_commands, 1, &g_gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                  nullptr, 0, nullptr, 0, nullptr);
  vkEndCommandBuffer(g_gate_commands);

  video::SetSubmitForTesting(SubmitBehindTheGate);
  video::SetPresentClockForTesting(Clock);
  const std::uint64_t presented = video::Presenter().presented;
  std::thread pump([] { EXPECT_TRUE(video::PumpFrame()); });
  {
    std::unique_lock lock(g_mutex);
    g_submitted_condition.wait(lock, [] { return g_submitted; });
  }
  // The frame is still behind the gate: a present that waited for it under the queue mutex
  // would keep the mutex until the gate opens. A bound for that case only, so that the test
  // ends: then the gate is opened without the mutex.
  bool held = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !held && std::chrono::steady_clock::now() < end;) {
    if (video::QueueMutex().try_lock()) {
      held = true;
      g_held = true;
      video::QueueMutex().unlock();
    } else {
      std::this_thread::yield();
    }
  }
  vkSetEvent(state.device, g_gate);
  pump.join();
  video::SetSubmitForTesting(nullptr);
  video::SetPresentClockForTesting(nullptr);
  EXPECT_EQ(video::Presenter().presented, presented + 1);
  EXPECT_TRUE(held) << "the queue mutex was held while the frame rendered";
  EXPECT_TRUE(g_held_at_last_reading.load()) << "the pump presented before the queue mutex was free";
  vkDestroyCommandPool(state.device, pool, nullptr);
  vkDestroyEvent(state.device, g_gate, nullptr);
  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
