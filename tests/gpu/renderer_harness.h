#pragma once
// The renderer on the harness's lavapipe device, without a window: video output's context
// filled from the harness (queue mutex, entry points, occlusion queries and host query reset
// as the device offers them, not an Intel GPU), set-up run once for the process, a register
// file the test writes, a thread that plays "dfmnw-cp", host events that hold the queue, and
// readback of buffers and images. Validation messages fail the test that caused them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "runtime/cpu/guest_thread.h"
#include "tests/gpu/harness_video_context.h"
#include "video/testing.h"
#include "video/vulkan_context.h"

namespace renderer_harness {

// The command processor's register file, so that packets the reader runs reach the draws.
inline gpu::RegisterFile& Registers() { return gpu::Registers(); }

// Publishes the harness's device as video output's context (changed by `adjust` first, on
// the first call only) and runs set-up once; the result of that one set-up.
inline bool BringUp(const std::function<void(video::VulkanContext&)>& adjust = {}) {
  static const bool ready = [&] {
    if (!vk_harness::SharedContext().ready) return false;
    video::VulkanContext context = vk_harness::VideoContext();
    if (adjust) adjust(context);
    video::UseVulkanContextForTesting(context);
    return gpu::renderer::Initialize(Registers());
  }();
  return ready;
}

// Has set-up load the real entry points and then hand the table to `wrap`, which may put
// counting or failing wrappers in place of entries. Call before BringUp.
using CommandWrapper = void (*)(gpu::renderer::DeviceCommands& commands);
inline CommandWrapper& Wrapper() {
  static CommandWrapper wrapper = nullptr;
  return wrapper;
}
inline void WrapDeviceCommands(CommandWrapper wrap) {
  Wrapper() = wrap;
  gpu::renderer::SetDeviceCommandLoaderForTesting(
      [](const video::VulkanContext& context, gpu::renderer::DeviceCommands& commands) {
        gpu::renderer::LoadRealDeviceCommands(context, commands);
        Wrapper()(commands);
      });
}

// Test-only: the current pixel shader counts as the colour-grade pass, which the shader cache
// recognises by a key that no test microcode hashes to.
inline void MarkGradePass() { gpu::renderer::Shaders().currentPixel->gradePassPatched = true; }

// Runs `body` on a thread marked as the command processor's and GPU-side, named "dfmnw-cp",
// and waits for it.
inline void OnCommandProcessor(const std::function<void()>& body) {
  std::thread cp([&] {
    gpu::MarkCommandProcessorThread();
    gpu::guard::MarkThreadGpuSide();
    cpu::NameCurrentThread("dfmnw-cp");
    body();
  });
  cp.join();
}

// A host-set event: a recorded wait on it holds the queue until the test sets it.
// True once the GPU-done thread has retired all but the newest `count` submissions; false
// after a generous minute (a retirement held back by a later submission).
inline bool RetiredDownTo(uint32_t count) {
  gpu::renderer::Submission& s = gpu::renderer::Slots();
  std::unique_lock lock(s.slotMutex);
  return s.slotCondition.wait_for(lock, std::chrono::seconds(60), [&] { return s.inFlightCount <= count; });
}

class HostEvent {
 public:
  HostEvent() {
    VkEventCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    vkCreateEvent(Device(), &info, nullptr, &event_);
  }
  ~HostEvent() { vkDestroyEvent(Device(), event_, nullptr); }
  HostEvent(const HostEvent&) = delete;
  HostEvent& operator=(const HostEvent&) = delete;

  void RecordWait(VkCommandBuffer commands) const {
    vkCmdWaitEvents(commands, 1, &event_, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr,
                    0, nullptr, 0, nullptr);
  }
  void Set() const { vkSetEvent(Device(), event_); }
  void Reset() const { vkResetEvent(Device(), event_); }

 private:
  static VkDevice Device() { return vk_harness::SharedContext().device; }
  VkEvent event_ = VK_NULL_HANDLE;
};

// A buffer's first `size` bytes, copied out after the queue is idle.
inline std::vector<uint8_t> ReadBuffer(VkBuffer buffer, VkDeviceSize size) {
  vk_harness::Buffer staging = vk_harness::CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  std::lock_guard queue(video::QueueMutex());  // the renderer submits under it too
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    const VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(c, buffer, staging.buffer, 1, &region);
  });
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), staging.mapped, size);
  vk_harness::DestroyBuffer(staging);
  return bytes;
}

// Mip 0, layer 0 of a colour image in the general layout, tightly packed.
inline std::vector<uint8_t> ReadImage(VkImage image, uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
  const VkDeviceSize size = VkDeviceSize{width} * height * bytesPerPixel;
  vk_harness::Buffer staging = vk_harness::CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  std::lock_guard queue(video::QueueMutex());
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(c, image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &region);
  });
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), staging.mapped, size);
  vk_harness::DestroyBuffer(staging);
  return bytes;
}

}  // namespace renderer_harness
