#pragma once
// What set-up fills in for the run and the rest of the renderer reads: the borrowed context,
// the device facts and choices, the command pool, the query pools and the default sampler.
// Set-up writes it on "dfmnw-cp" before any other renderer call; afterwards it is read-only
// but for the fields that say who changes them.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace video {
struct VulkanContext;
}
namespace gpu {
struct RegisterFile;
}

namespace gpu::renderer {

inline constexpr uint32_t kFrameSlotCount = 12;
inline constexpr uint32_t kOcclusionQueriesPerSlot = 256;
inline constexpr uint32_t kOcclusionSegmentRing = 4096;

struct DeviceFacts {
  VkPhysicalDeviceProperties properties{};
  uint32_t driverId = 0;  // 0 below Vulkan 1.2
  VkDeviceSize maxStorageBufferRange = 0;
  double timestampPeriod = 1.0;  // ns per tick
  VkPhysicalDeviceMemoryProperties memory{};
  bool memoryBudget = false;  // VK_EXT_memory_budget offered
  float maxAnisotropy = 1.0f;
  uint32_t autoAnisotropy = 4;
  uint32_t gpuClassLevel = 4;
};

// One entry of the occlusion segments' results, zero until its segment is read.
struct OcclusionSegmentResult {
  uint64_t segment = 0;
  uint64_t guestSamples = 0;
  uint64_t hostSamples = 0;
};

struct Renderer {
  const video::VulkanContext* context = nullptr;  // null: the renderer is off
  VkDevice device = VK_NULL_HANDLE;
  RegisterFile* registers = nullptr;
  DeviceFacts facts;
  bool splitMemory = false;
  bool xmulBits = false;
  // The settings frame end compares against.
  int32_t internalResolution = 0;
  bool mipmaps = true;
  uint64_t settingsChangeCount = 0;

  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkQueryPool timestampPool = VK_NULL_HANDLE;
  VkQueryPool passProfilePool = VK_NULL_HANDLE;
  bool occlusionQueries = false;
  VkQueryPool occlusionPools[kFrameSlotCount] = {};
  // Queries of each slot's pool used since their last reset: reset when the slot is begun.
  uint32_t occlusionUsed[kFrameSlotCount] = {};
  std::vector<OcclusionSegmentResult> segmentResults;
  VkSampler defaultSampler = VK_NULL_HANDLE;
  // The black check's answers, one word a present (mapped), or null while the check is off.
  const uint32_t* blackCheckResults = nullptr;
  int64_t blackCheckStartNs = 0;
  uint64_t frame = 0;  // the frame being recorded; the frame end advances it
};

Renderer& TheRenderer();

// True while the renderer has a device: every entry point tests this first.
inline bool RendererOn() { return TheRenderer().context != nullptr; }

}  // namespace gpu::renderer
