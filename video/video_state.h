// What video start-up keeps for the pump, the accessors and shutdown (inside video output
// only). Written on the main thread; the flags other threads read are atomics.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "video/covers_readback.h"

struct SDL_Window;

namespace video {

// One of the presenter's two frame slots, used in turn.
struct FrameSlot {
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkSemaphore imageAcquired = VK_NULL_HANDLE;
  VkFence done = VK_NULL_HANDLE;  // created signalled
  // Host-visible, coherent and mapped for the run: a host-memory picture's upload. Only grows.
  VkBuffer staging = VK_NULL_HANDLE;
  VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
  void* stagingMapped = nullptr;
  VkDeviceSize stagingBytes = 0;
  // The view of the frame's source picture. A renderer picture's view is kept while the slot
  // keeps drawing the same image (the renderer forgets an image before it destroys it, which
  // clears sourceViewImage); the still picture's is made each frame. A view no longer kept is
  // destroyed when the slot comes round again.
  VkImageView sourceView = VK_NULL_HANDLE;
  VkImage sourceViewImage = VK_NULL_HANDLE;
  // The chain's three timestamps were written, and the upscaler it used (0 bilinear, 1
  // bicubic, 2 FSR 1).
  bool timestampsWritten = false;
  std::uint8_t upscaler = 0;
  CoversSlot covers;  // DFMNW_LOG_COVERS
};

namespace detail {

struct VideoState {
  SDL_Window* window = nullptr;
  std::atomic<bool> hasWindow{false};
  // Game Mode twice: for the accessors, and for keeping the Fullscreen setting from being
  // applied live.
  std::atomic<bool> gameMode{false};
  bool gameModeBlocksFullscreen = false;
  bool fullscreenSetting = false;  // as last applied
  std::atomic<bool> fullscreenNow{false};
  bool fullscreenReported = false;
  bool vsync = false;
  bool hdr = false;
  int hdrFormat = 0;
  int hdrStrength = 2;
  float hdrPaperWhite = 200;
  bool colorspaceExtension = false;

  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::string deviceName;
  // A software device's present waits for the frame's rendering to finish before it copies the
  // image out: the main thread waits for that itself, without the queue mutex.
  bool presentWaitsForRendering = false;

  bool hdrMetadata = false;
  PFN_vkSetHdrMetadataEXT setHdrMetadata = nullptr;
  std::atomic<bool> presentTiming{false};
  PFN_vkWaitForPresentKHR waitForPresent = nullptr;
  std::FILE* vblankLog = nullptr;

  VkCommandPool commandPool = VK_NULL_HANDLE;
  FrameSlot slots[2];
  VkQueryPool timestampPool = VK_NULL_HANDLE;
  double timestampPeriod = 0;  // ns a tick

  std::string presentSummary;
  uint64_t changeCountAtStart = 0;
  bool uiReady = false;
  bool startupDone = false;  // the start-up's own facts are noted; later swapchains note theirs
  std::atomic<bool> focus{true};
  std::atomic<bool> visible{true};
};

VideoState& State();

}  // namespace detail
}  // namespace video
