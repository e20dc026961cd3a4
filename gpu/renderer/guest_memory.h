#pragma once
// Guest physical memory as every shader sees it, `SharedMemory`: a GPU copy that the write
// guard keeps in step, or guest memory itself imported. Set-up places it once (steps 16, 18,
// 20 and the "ready" line of 29); afterwards it is read-only. Guest address a is byte
// a & 0x1FFFFFFF of the buffer, words as the guest stores them (big-endian).

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/renderer/memory_plan.h"

namespace gpu::renderer {

struct SharedMemoryBuffer {
  uint8_t* physicalHost = nullptr;  // host address of guest 0xA0000000
  // The planning inputs set-up read (step 18).
  MemoryInfo memory;
  PlacementInputs inputs;  // the GPU kind after DFMNW_TEST_GPU_KIND; the switches at step 20

  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
  uint8_t* mapping = nullptr;  // the copy's; null when imported
  uint32_t type = kNoMemoryType;  // the copy's type; none when imported
  bool copy = false;              // the GPU reads a copy, kept in step by the guard
  bool deviceLocal = false;
  std::string summary;
  // Bindings 0, 13, 14 and 15 of set 0.
  VkDescriptorBufferInfo ranges[4] = {};
};

SharedMemoryBuffer& SharedMemory();

// Set-up's steps.
void FindGuestMemoryHost();
void PlanGuestMemory();
void PlaceGuestMemory();
void ReportReady();

// Touches every 4 KB page of a new copy, so its page faults are taken at set-up and not in the
// first frames; the milliseconds it took.
double PrefaultCopy(uint8_t* mapping, uint64_t size);

// The four descriptor ranges: four 128 MB parts when split, else the whole 512 MB each.
void SetGuestMemoryRanges(SharedMemoryBuffer& shared, bool split);
// "copied for the GPU, in VRAM", "copied for the GPU, in host memory" or "imported".
const char* ReadyPhrase(const SharedMemoryBuffer& shared);

}  // namespace gpu::renderer
