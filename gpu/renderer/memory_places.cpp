/*
 * Gives a buffer memory the CPU can write through a lasting mapping, one candidate place per call.
 * MakePlacedBuffer has to run first, because TryPlace takes the allocation size from the
 * requirements it read. A try either ends with the buffer bound and its memory and mapping filled
 * in, or leaves an unbound buffer that the next try can use. The running total behind VramTaken is
 * shared by the buffers placed, so what one took counts against the test cap when the next is
 * tried.
 */
#include "gpu/renderer/memory_places.h"

#include <cstdio>
#include <string>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kBar = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
// VK_ERROR_OUT_OF_DEVICE_MEMORY, so that a test refusal reads like a real failed allocation.
constexpr VkResult kRefused = static_cast<VkResult>(-2);

std::string Step(const char* call, const PlacedBuffer& placed) {
  return std::string(call) + "(" + placed.what + ")";
}

}  // namespace

// A plain static without a lock, so buffers must not be placed from two threads at once.
uint64_t& VramTaken() {
  static uint64_t taken = 0;
  return taken;
}

void AddFailure(std::string& failures, const char* name) {
  if (!failures.empty()) failures += ", ";
  failures += name;
}

void MakePlacedBuffer(PlacedBuffer& placed) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  CheckVulkan(Step("vkCreateBuffer", placed).c_str(), vk.createBuffer(device, &placed.info, nullptr, &placed.buffer));
  vk.getBufferMemoryRequirements(device, placed.buffer, &placed.needs);
}

// `step` and `result` follow the latest call, so the line at the end names the one that failed. A
// test refusal skips the allocation but takes the same way out.
bool TryPlace(PlacedBuffer& placed, const MemoryInfo& memory, const MemoryPlace& place, std::string& failures) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  const uint32_t capMb = RendererOptions().testBarHeapMb;
  // The bounds test comes first because a place without a memory type would index past typeFlags.
  const bool bar = place.type < memory.typeCount && (memory.typeFlags[place.type] & kBar) == kBar;
  // A copy, since remaking the buffer below rewrites placed.needs; the amount given back must
  // equal the amount added.
  const uint64_t size = placed.needs.size;
  std::string step = Step("vkAllocateMemory", placed);
  VkResult result = VK_SUCCESS;
  VkDeviceMemory allocated = VK_NULL_HANDLE;
  if (TestRefusesAllocation(place.kind, placed.ring)) {
    result = kRefused;
  } else if (capMb > 0 && bar && VramTaken() + size > uint64_t{capMb} * kMb) {
    std::fprintf(stderr, "[renderer] DFMNW_TEST_BAR_HEAP_MB: %llu MB of CPU-mapped VRAM refused (%llu of %u MB taken)\n",
                 static_cast<unsigned long long>(size >> 20), static_cast<unsigned long long>(VramTaken() >> 20),
                 capMb);
    result = kRefused;
  } else {
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = size;
    allocate.memoryTypeIndex = place.type;
    result = vk.allocateMemory(device, &allocate, nullptr, &allocated);
  }
  if (result == VK_SUCCESS) {
    if (bar) VramTaken() += size;
    void* mapping = nullptr;
    step = Step("vkMapMemory", placed);
    result = vk.mapMemory(device, allocated, 0, VK_WHOLE_SIZE, 0, &mapping);
    if (result == VK_SUCCESS) {
      step = Step("vkBindBufferMemory", placed);
      result = vk.bindBufferMemory(device, placed.buffer, allocated, 0);
      if (result == VK_SUCCESS) {
        placed.memory = allocated;
        placed.mapping = static_cast<uint8_t*>(mapping);
        return true;
      }
      // A buffer whose bind failed can't be bound again.
      vk.destroyBuffer(device, placed.buffer, nullptr);
      MakePlacedBuffer(placed);
    }
    // Reached only after a successful allocation, when the size was added. Freeing the memory also
    // ends its mapping.
    if (bar) VramTaken() -= size;
    vk.freeMemory(device, allocated, nullptr);
  }
  std::fprintf(stderr, "[renderer] %s failed: %d (%s, memory type %u): trying the next place\n", step.c_str(),
               static_cast<int>(result), PlaceName(place.kind, placed.ring), place.type);
  AddFailure(failures, PlaceName(place.kind, placed.ring));
  return false;
}

}  // namespace gpu::renderer
