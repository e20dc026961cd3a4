#pragma once
// Recording fakes of video output's hand-over for renderer tests: every SubmitFrontImage,
// ForgetImage and WaitQueueIdle the renderer makes, in order, with the images handed over
// (the queue is still waited idle for real). Optionally the renderer's vkDestroyImage joins
// the record, so that a test sees what was destroyed after what.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/video_calls.h"
#include "tests/gpu/renderer_harness.h"
#include "video/hand_over.h"

namespace video_fakes {

struct Call {
  std::string name;  // "submit", "forget", "wait idle", "destroy"
  VkImage image = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0, guestWidth = 0, guestHeight = 0;
  float inBetweenTime = 0;
  uint32_t inFlight = 0;  // submissions in flight when the call came
  VkImage floatImage = VK_NULL_HANDLE;  // a submit's float copy and its view
  VkImageView floatView = VK_NULL_HANDLE;
};

struct Record {
  std::mutex mutex;
  std::vector<Call> calls;
};
inline Record& Calls() {
  static Record record;
  return record;
}
inline std::vector<Call> Take() {
  std::lock_guard lock(Calls().mutex);
  std::vector<Call> out;
  out.swap(Calls().calls);
  return out;
}
inline void Note(Call call) {
  call.inFlight = gpu::renderer::InFlightCount();
  std::lock_guard lock(Calls().mutex);
  Calls().calls.push_back(std::move(call));
}

inline void Install() {
  gpu::renderer::VideoCalls& v = gpu::renderer::Video();
  v.submitFrontImage = [](VkImage image, uint32_t width, uint32_t height, uint32_t guestWidth, uint32_t guestHeight,
                          float inBetweenTime, float, uint64_t, VkImage floatImage, VkImageView floatView) {
    Note({"submit", image, width, height, guestWidth, guestHeight, inBetweenTime, 0, floatImage, floatView});
  };
  v.forgetImage = [](VkImage image) { Note({"forget", image}); };
  v.waitQueueIdle = [] {
    Note({"wait idle"});
    video::WaitQueueIdle();
  };
}

// Before the renderer's set-up: its vkDestroyImage recorded too.
inline void RecordDestroyedImages() {
  static PFN_vkDestroyImage real = nullptr;
  renderer_harness::WrapDeviceCommands([](gpu::renderer::DeviceCommands& commands) {
    real = commands.destroyImage;
    commands.destroyImage = [](VkDevice device, VkImage image, const VkAllocationCallbacks* callbacks) {
      Note({"destroy", image});
      real(device, image, callbacks);
    };
  });
}

}  // namespace video_fakes
