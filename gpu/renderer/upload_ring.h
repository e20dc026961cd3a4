#pragma once
// The 192 MB upload ring: one host-mapped buffer split into twelve 16 MB regions, region i
// owned by frame slot i, so the CPU never writes what a running submission may still read.
// A ring offset handed out is (slot << 24) + offset in the region. Placed once by set-up
// (step 21), right after guest memory; afterwards read-only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/renderer/memory_plan.h"

namespace gpu::renderer {

inline constexpr uint64_t kRingRegionBytes = 0x1000000;  // 16 MB a frame slot

struct UploadRing {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapping = nullptr;  // the whole ring
  uint32_t type = kNoMemoryType;
  PlaceKind kind = kPlaceSystem;
};

UploadRing& TheUploadRing();

// Set-up's step.
void MakeUploadRing();

// The PCIe note of a discrete GPU whose guest memory isn't a copy in VRAM, or empty.
std::string PcieNoteLine(uint8_t gpuKind, bool copyInDeviceLocal, bool ringDeviceLocal);

}  // namespace gpu::renderer
