#pragma once
// Trying one copy-kind place for a buffer (the guest-memory copy or the upload ring): the
// test refusals, allocation, the whole mapping and the bind, each failure said in one line
// and answered by the next place. Guest memory's import is its own (guest_memory.cpp).

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/renderer/memory_plan.h"

namespace gpu::renderer {

// The buffer being placed and what placing it needs; the buffer is made again after a failed
// bind.
struct PlacedBuffer {
  const char* what = "";  // "shadow" or "ring": the steps' names
  bool ring = false;
  VkBufferCreateInfo info{};
  VkBuffer buffer = VK_NULL_HANDLE;
  VkMemoryRequirements needs{};
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapping = nullptr;
};

// Makes the buffer ("vkCreateBuffer(<what>)" aborts on failure) and reads its requirements.
void MakePlacedBuffer(PlacedBuffer& placed);

// Allocates, maps and binds at `place`; false (with its line, the memory freed and the
// place's name added to `failures`) when any step fails.
bool TryPlace(PlacedBuffer& placed, const MemoryInfo& memory, const MemoryPlace& place, std::string& failures);

// Bytes of CPU-mapped VRAM the copy and the ring took, for DFMNW_TEST_BAR_HEAP_MB.
uint64_t& VramTaken();

// ", " between names.
void AddFailure(std::string& failures, const char* name);

}  // namespace gpu::renderer
