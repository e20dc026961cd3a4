// A submission's round trip through the renderer (BeginCommandBuffer, Submit of an empty
// buffer, retirement by "dfmnw-gpu-done", seen by SubmitAndWaitIdle) against a bare
// vkQueueSubmit + vkWaitForFences of an empty buffer on the same lavapipe queue, in the same
// run (goal: at most 1.5x); then, with eager writes off, how long jobs wait from being queued
// to running, by event and at completion.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "tests/gpu/harness_video_context.h"
#include "video/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using gpu::renderer::Slots;

constexpr int kRounds = 9;
constexpr int kPerRound = 300;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double RoundUs(F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < kPerRound; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPerRound;
}

struct Bare {
  VkDevice device;
  VkQueue queue;
  VkCommandBuffer commands;
  VkFence fence;

  void RoundTrip() {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkResetCommandBuffer(commands, 0);
    vkBeginCommandBuffer(commands, &begin);
    vkEndCommandBuffer(commands);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    vkQueueSubmit(queue, 1, &submit, fence);
    vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
    vkResetFences(device, 1, &fence);
  }
};

}  // namespace

int main(int, char** argv) {
  // Eager writes are read before main: run again with them off.
  if (const char* eager = std::getenv("DFMNW_EAGER_WRITES"); eager == nullptr || eager[0] != '0') {
    setenv("DFMNW_EAGER_WRITES", "0", 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  static gpu::RegisterFile registers;
  if (!gpu::renderer::Initialize(registers)) {
    std::fprintf(stderr, "the renderer didn't come up\n");
    return 1;
  }

  Bare bare{harness.device, harness.queue, VK_NULL_HANDLE, VK_NULL_HANDLE};
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = harness.commandPool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  vkAllocateCommandBuffers(harness.device, &allocate, &bare.commands);
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  vkCreateFence(harness.device, &fenceInfo, nullptr, &bare.fence);

  std::vector<double> renderer, reference;
  for (int round = 0; round < kRounds; ++round) {
    reference.push_back(RoundUs([&] {
      std::lock_guard lock(video::QueueMutex());
      bare.RoundTrip();
    }));
    renderer.push_back(RoundUs([] {
      gpu::renderer::BeginCommandBuffer();
      gpu::renderer::SubmitAndWaitIdle();
    }));
  }
  const double ours = Median(renderer);
  const double theirs = Median(reference);
  std::printf("submission round trip: renderer %.1f us, bare vkQueueSubmit + vkWaitForFences %.1f us (%.2fx, goal "
              "<= 1.5x)\n",
              ours, theirs, ours / theirs);

  // Jobs by event: a held submission before the job's buffer, so that the job gets an event;
  // the buffer after the event waits on a second host event until the job ran.
  VkEventCreateInfo eventInfo{};
  eventInfo.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  VkEvent before = VK_NULL_HANDLE, after = VK_NULL_HANDLE;
  vkCreateEvent(harness.device, &eventInfo, nullptr, &before);
  vkCreateEvent(harness.device, &eventInfo, nullptr, &after);
  auto wait = [](VkCommandBuffer commands, VkEvent event) {
    vkCmdWaitEvents(commands, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr,
                    0, nullptr, 0, nullptr);
  };
  gpu::renderer::Submission& s = Slots();
  std::atomic<int> ran{0};
  for (int i = 0; i < kPerRound; ++i) {
    gpu::renderer::BeginCommandBuffer();
    wait(s.open, before);
    gpu::renderer::Submit(gpu::renderer::SubmitSite::Submit);
    gpu::renderer::BeginCommandBuffer();
    gpu::renderer::RunWhenGpuDone([&] { ++ran; });
    wait(s.open, after);
    gpu::renderer::Submit(gpu::renderer::SubmitSite::Submit);
    vkSetEvent(harness.device, before);
    for (auto end = Clock::now() + std::chrono::seconds(10); ran.load() <= i && Clock::now() < end;)
      std::this_thread::yield();
    vkSetEvent(harness.device, after);
    gpu::renderer::SubmitAndWaitIdle();
    vkResetEvent(harness.device, before);
    vkResetEvent(harness.device, after);
  }
  // Jobs at completion: queued on an open buffer with nothing in flight, submitted for them.
  for (int i = 0; i < kPerRound; ++i) {
    gpu::renderer::BeginCommandBuffer();
    gpu::renderer::RunWhenGpuDone([&] { ++ran; });
    gpu::renderer::SubmitAndWaitIdle();
  }
  uint32_t byEvent = 0, atCompletion = 0;
  double byEventUs = 0, atCompletionUs = 0;
  {
    std::lock_guard lock(s.slotMutex);
    byEvent = s.jobsByEvent;
    byEventUs = s.byEventUs;
    atCompletion = s.jobsAtCompletion;
    atCompletionUs = s.atCompletionUs;
  }
  std::printf("jobs queued to run (eager writes off): %u by event, avg %.1f us; %u at completion, avg %.1f us\n",
              byEvent, byEvent ? byEventUs / byEvent : 0.0, atCompletion,
              atCompletion ? atCompletionUs / atCompletion : 0.0);
  std::fflush(stdout);
  _exit(ran.load() == 2 * kPerRound ? 0 : 1);
}
