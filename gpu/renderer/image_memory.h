#pragma once
// Every host image of the renderer: one VkImage, one view and device memory, mostly placed in
// large pooled blocks so that thousands of images cost a few dozen allocations. "dfmnw-memory"
// keeps one spare block per memory type ready and frees further spares once they have been
// spare for 5 s, oldest first. CreateImage, Image::Destroy, the block list and the blocks'
// allocators belong to "dfmnw-cp"; the spare lists and the wanted and failed masks are shared
// with "dfmnw-memory" under the pool's mutex, and device allocations and frees happen outside
// it on both sides. The renderer's thread never waits for the memory thread.

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace gpu::renderer {

inline constexpr uint64_t kNoOffset = UINT64_MAX;

// Best-fit suballocation of one block's bytes.
struct BlockAllocator {
  std::map<uint64_t, uint64_t> freeRanges;  // start -> length; never overlapping or touching
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint32_t live = 0;

  static BlockAllocator Over(uint64_t capacity);
  // The aligned start of the range, or kNoOffset.
  uint64_t Allocate(uint64_t size, uint64_t alignment);
  // False, changing nothing, for a range that isn't wholly in use.
  bool Free(uint64_t offset, uint64_t size);
};

struct MemoryBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t memoryType = 0;
  BlockAllocator allocator;
};

// All zero holds no image. Copied between owners by value; exactly one calls Destroy.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  uint64_t size = 0;
  MemoryBlock* block = nullptr;  // null: an own allocation
  uint64_t offset = 0;

  // An image with an allocation of its own rather than a place in a pooled block.
  bool Alone() const { return image != VK_NULL_HANDLE && block == nullptr; }
  void Destroy();
};

struct ImageRequest {
  VkImageType type = VK_IMAGE_TYPE_2D;
  VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkExtent3D extent{1, 1, 1};
  uint32_t layers = 1;
  VkImageUsageFlags usage = 0;
  VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageCreateFlags flags = 0;
  uint32_t mipLevels = 1;
  const void* imageChain = nullptr;
  const void* viewChain = nullptr;
  bool mayFail = false;  // creation failures give an empty image instead of an abort
};

// Makes the image, binds memory and makes its view; false (an empty image) only with mayFail.
bool CreateImage(Image& out, const ImageRequest& request);

// Where an image's memory goes, from its requirements and the options alone.
enum class Placement { Pool, Own, OwnDedicated };
Placement PlaceImage(bool poolOn, bool prefersDedicated, bool requiresDedicated, uint64_t size, uint64_t blockSize);
// The lowest allowed device-local type, else the lowest allowed, else 0.
uint32_t ChooseMemoryType(uint32_t typeBits, const VkPhysicalDeviceMemoryProperties& memory);

struct SpareBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  int64_t sinceNs = 0;
};

struct ImagePool {
  std::vector<std::unique_ptr<MemoryBlock>> blocks;  // in creation order

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<SpareBlock> spares[32];  // appended at the end, taken from the end
  uint32_t wanted = 0;
  uint32_t failed = 0;

  // "dfmnw-cp"'s.
  uint32_t calls = 0;
  double ms = 0;
  uint64_t completed = 0;
  uint64_t completedNs = 0;
  uint64_t allocations = 0;
  uint64_t allocationNs = 0;
  uint64_t sparesTaken = 0;
  uint64_t blocksOnTheSpot = 0;
  // The memory thread's, under the mutex.
  uint64_t sparesAllocated = 0;
  uint64_t sparesAllocatedNs = 0;
  uint64_t sparesFreed = 0;
};

ImagePool& ThePool();
uint64_t PoolBlockSize();

// The body of "dfmnw-memory"; runs until the process ends.
void ImageMemoryThread();

// The extra views an HDR float copy keeps beside its image, by (red/blue swap << 12) | swizzle.
struct ViewCache {
  std::unordered_map<uint32_t, VkImageView> views;
  void DestroyViews();
};

}  // namespace gpu::renderer
