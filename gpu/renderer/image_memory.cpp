/*
 * Creates images with their views and finds memory for them, either a range in a shared block or
 * an allocation of their own. `CreateImage` asks the driver for the needs, `PlaceImage` decides,
 * and `PlaceInPool` takes a range through `BlockAllocator`. `Image::Destroy` gives the range back
 * and turns an emptied block into a spare. A background thread allocates spares ahead and frees
 * surplus ones. The pool's mutex guards `spares`, `wanted` and `failed`; the block list is used
 * without it, so creating and destroying pooled images must not run concurrently.
 */
#include "gpu/renderer/image_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "runtime/cpu/guest_thread.h"

namespace gpu::renderer {
namespace {

// A surplus spare is kept for five seconds before it is freed. The hour is the wait when no spare
// is ageing, the day a cap on any wait.
constexpr int64_t kSpareGraceNs = 5'000'000'000;
constexpr int64_t kHourNs = 3'600'000'000'000;
constexpr int64_t kDayMs = 86'400'000;

VkResult AllocateBlock(uint32_t type, VkDeviceMemory& memory) {
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = PoolBlockSize();
  info.memoryTypeIndex = type;
  return Vk().allocateMemory(TheRenderer().device, &info, nullptr, &memory);
}

// Steps 1 and 2 of the memory thread, the mutex held: frees or allocates at most one block
// (the mutex released around the device call) and returns true to start over, or false with
// the deadline of the next wait.
bool MemoryRound(ImagePool& pool, std::unique_lock<std::mutex>& lock, int64_t& deadline) {
  const int64_t now = NowNs();
  deadline = now + kHourNs;
  const VkDevice device = TheRenderer().device;
  for (uint32_t type = 0; type < 32; ++type) {
    std::vector<SpareBlock>& list = pool.spares[type];
    // One spare per type is kept however old it is. With spares added at 0 s and 3 s, a round at 4
    // s sets the deadline to 5 s; the round at 5 s frees the first and keeps the second. New ones
    // join at the back, so the front is the oldest.
    if (list.size() >= 2) {
      const SpareBlock oldest = list.front();
      if (now - oldest.sinceNs < kSpareGraceNs) {
        deadline = std::min(deadline, oldest.sinceNs + kSpareGraceNs);
      } else {
        list.erase(list.begin());
        ++pool.sparesFreed;
        // Device calls can be slow, so `TakeSpare` and `Image::Destroy` mustn't wait for them. The
        // lists may change meanwhile, hence the return that starts the scan over.
        lock.unlock();
        Vk().freeMemory(device, oldest.memory, nullptr);
        lock.lock();
        return true;
      }
    }
    const uint32_t bit = 1u << type;
    if ((pool.wanted & bit) == 0) continue;
    // A type that failed isn't tried again until `PlaceInPool` allocates a block of it and clears
    // the bit.
    if (!list.empty() || (pool.failed & bit) != 0) {
      pool.wanted &= ~bit;
      continue;
    }
    lock.unlock();
    const int64_t start = NowNs();
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = AllocateBlock(type, memory);
    const int64_t end = NowNs();
    lock.lock();
    // Also clears a request made while the mutex was free; on success the block added below
    // answers it.
    pool.wanted &= ~bit;
    if (result != VK_SUCCESS) {
      pool.failed |= bit;
      std::fprintf(stderr, "[renderer] image memory: no spare block of memory type %u (%llu MB)\n", type,
                   static_cast<unsigned long long>(PoolBlockSize() >> 20));
    } else {
      ++pool.sparesAllocated;
      pool.sparesAllocatedNs += static_cast<uint64_t>(end - start);
      pool.spares[type].push_back({memory, end});
    }
    return true;
  }
  return false;
}

// A spare block of the type, or none; the type is wanted again once its list is empty.
VkDeviceMemory TakeSpare(ImagePool& pool, uint32_t type) {
  // Takes the newest spare, so the older ones go on ageing at the front. Taking the last one also
  // asks for a replacement, ready before the next block is needed.
  VkDeviceMemory memory = VK_NULL_HANDLE;
  {
    std::lock_guard lock(pool.mutex);
    std::vector<SpareBlock>& list = pool.spares[type];
    if (!list.empty()) {
      memory = list.back().memory;
      list.pop_back();
    }
    if (list.empty()) pool.wanted |= 1u << type;
  }
  pool.wake.notify_all();
  return memory;
}

// Step 5: a range in a block of the type, or false for an own allocation.
bool PlaceInPool(ImagePool& pool, uint32_t type, const VkMemoryRequirements& needs, MemoryBlock*& block,
                 uint64_t& offset) {
  // The first block of the type with room wins, and the best fit is sought only within that block.
  // `offset` is written even when no room is found.
  for (const std::unique_ptr<MemoryBlock>& b : pool.blocks) {
    if (b->memoryType != type) continue;
    offset = b->allocator.Allocate(needs.size, needs.alignment);
    if (offset != kNoOffset) {
      block = b.get();
      return true;
    }
  }
  VkDeviceMemory memory = TakeSpare(pool, type);
  if (memory != VK_NULL_HANDLE) {
    ++pool.sparesTaken;
  } else {
    const int64_t start = NowNs();
    const VkResult result = AllocateBlock(type, memory);
    if (result != VK_SUCCESS) return false;
    ++pool.allocations;
    pool.allocationNs += static_cast<uint64_t>(NowNs() - start);
    ++pool.blocksOnTheSpot;
    std::lock_guard lock(pool.mutex);
    // An allocation has just succeeded, so the thread may try this type again.
    pool.failed &= ~(1u << type);
  }
  auto made = std::make_unique<MemoryBlock>();
  made->memory = memory;
  made->memoryType = type;
  made->allocator = BlockAllocator::Over(PoolBlockSize());
  // A new block is free from offset 0, which suits any alignment, and `PlaceImage` admits at most
  // half a block, so the range fits.
  offset = made->allocator.Allocate(needs.size, needs.alignment);
  pool.blocks.push_back(std::move(made));
  if (offset == kNoOffset) return false;
  block = pool.blocks.back().get();
  return true;
}

// Adds the call's milliseconds also when it leaves by an exception.
struct CallTimer {
  ImagePool& pool;
  int64_t start = NowNs();
  ~CallTimer() { AddMsSince(pool.ms, start); }
};

}  // namespace

// A capacity of 0 gives no free range, and each `Allocate` then fails.
BlockAllocator BlockAllocator::Over(uint64_t capacity) {
  BlockAllocator a;
  a.capacity = capacity;
  if (capacity > 0) a.freeRanges.emplace(0, capacity);
  return a;
}

// Best fit over `freeRanges`, which maps offsets to lengths of ranges that don't overlap. With 100
// bytes free at 0 and 64 at 256, a request for 60 aligned to 16 has surpluses 40 and 4, so it gets
// 256 and leaves 4 bytes at 316. Equal surpluses go to the lower offset.
uint64_t BlockAllocator::Allocate(uint64_t size, uint64_t alignment) {
  if (size == 0 || size > capacity - used) return kNoOffset;
  if (alignment == 0) alignment = 1;
  auto best = freeRanges.end();
  uint64_t bestStart = 0;
  uint64_t bestSurplus = 0;
  for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it) {
    const uint64_t start = it->first;
    const uint64_t end = start + it->second;
    // Rounds up to the alignment: 100 at 64 is (64 - 36) % 64 = 28 further, 128. The outer
    // remainder keeps an aligned start such as 128 where it is.
    const uint64_t aligned = start + (alignment - start % alignment) % alignment;
    // The first test catches a sum that wrapped, the second keeps `end - aligned` from going below
    // zero.
    if (aligned < start || aligned >= end || size > end - aligned) continue;
    const uint64_t surplus = it->second - size;
    if (best == freeRanges.end() || surplus < bestSurplus) {
      best = it;
      bestStart = aligned;
      bestSurplus = surplus;
      if (surplus == 0) break;
    }
  }
  if (best == freeRanges.end()) return kNoOffset;
  const uint64_t start = best->first;
  const uint64_t end = start + best->second;
  freeRanges.erase(best);
  // Padding in front and the rest behind go back as free ranges, so `used` grows by exactly
  // `size`.
  if (bestStart > start) freeRanges.emplace(start, bestStart - start);
  if (end > bestStart + size) freeRanges.emplace(bestStart + size, end - (bestStart + size));
  used += size;
  ++live;
  return bestStart;
}

// Refuses, without changing anything, a range outside the block or overlapping free space, as when
// it is freed twice. It can't tell whether the range was one allocation, so callers must pass the
// offset and size they were given.
bool BlockAllocator::Free(uint64_t offset, uint64_t size) {
  if (size == 0 || offset >= capacity || size > capacity - offset || size > used) return false;
  auto next = freeRanges.lower_bound(offset);
  if (next != freeRanges.end() && next->first < offset + size) return false;
  auto previous = next;
  const bool hasPrevious = next != freeRanges.begin();
  if (hasPrevious) {
    --previous;
    if (previous->first + previous->second > offset) return false;
  }
  uint64_t start = offset;
  uint64_t end = offset + size;
  // Joins free neighbours, so that room isn't lost to fragments: with 0-64 and 128-192 free,
  // freeing 64-128 leaves one range of 192 bytes.
  if (hasPrevious && previous->first + previous->second == offset) {
    start = previous->first;
    freeRanges.erase(previous);
  }
  if (next != freeRanges.end() && next->first == end) {
    end = next->first + next->second;
    freeRanges.erase(next);
  }
  freeRanges.emplace(start, end - start);
  used -= size;
  --live;
  return true;
}

// With 64 MB blocks, a 32 MB image is pooled and a larger one isn't. A mere preference for
// dedicated memory gives a plain allocation of its own; only a requirement gives `OwnDedicated`.
Placement PlaceImage(bool poolOn, bool prefersDedicated, bool requiresDedicated, uint64_t size, uint64_t blockSize) {
  if (poolOn && !prefersDedicated && !requiresDedicated && size <= blockSize / 2) return Placement::Pool;
  return requiresDedicated ? Placement::OwnDedicated : Placement::Own;
}

// Device-local memory is preferred, then the lowest allowed type. The limit of 32 keeps the shift
// within the mask's width.
uint32_t ChooseMemoryType(uint32_t typeBits, const VkPhysicalDeviceMemoryProperties& memory) {
  for (uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i)
    if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
      return i;
  for (uint32_t i = 0; i < 32; ++i)
    if ((typeBits & (1u << i)) != 0) return i;
  return 0;
}

ImagePool& ThePool() {
  static ImagePool* pool = new ImagePool();  // never destroyed: "dfmnw-memory" waits on it
  return *pool;
}

// Widened before the shift, as 4096 MB wouldn't fit 32 bits. The setting must not change while
// blocks or spares exist: allocation and `BlockAllocator` each ask for it separately.
uint64_t PoolBlockSize() { return uint64_t{RendererOptions().imageBlockMb} << 20; }

// `mayFail` covers the image and view creation only; memory errors go to `CheckVulkan` regardless.
// `out` is overwritten without being destroyed, so the caller must have released what it held.
bool CreateImage(Image& out, const ImageRequest& request) {
  ImagePool& pool = ThePool();
  ++pool.calls;
  CallTimer timer{pool};
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  const bool poolOn = RendererOptions().imagePool;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.pNext = request.imageChain;
  info.flags = request.flags;
  info.imageType = request.type;
  info.format = request.format;
  info.extent = request.extent;
  info.mipLevels = request.mipLevels;
  info.arrayLayers = request.layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = request.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Image image;
  const VkResult created = vk.createImage(device, &info, nullptr, &image.image);
  if (created != VK_SUCCESS) {
    if (request.mayFail) {
      out = Image{};
      return false;
    }
    FailVulkan("vkCreateImage", created);
  }

  VkMemoryRequirements needs{};
  bool prefers = false;
  bool required = false;
  if (poolOn) {
    VkMemoryDedicatedRequirements dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    VkMemoryRequirements2 needs2{};
    needs2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    needs2.pNext = &dedicated;
    VkImageMemoryRequirementsInfo2 which{};
    which.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
    which.image = image.image;
    vk.getImageMemoryRequirements2(device, &which, &needs2);
    needs = needs2.memoryRequirements;
    prefers = dedicated.prefersDedicatedAllocation == VK_TRUE;
    required = dedicated.requiresDedicatedAllocation == VK_TRUE;
  } else {
    vk.getImageMemoryRequirements(device, image.image, &needs);
  }
  const uint32_t type = ChooseMemoryType(needs.memoryTypeBits, TheRenderer().facts.memory);
  const Placement placement = PlaceImage(poolOn, prefers, required, needs.size, PoolBlockSize());

  if (placement == Placement::Pool && PlaceInPool(pool, type, needs, image.block, image.offset)) {
    image.memory = image.block->memory;
  } else {
    // `PlaceInPool` may have left a failed offset behind, and an allocation of its own is bound at
    // 0.
    image.block = nullptr;
    image.offset = 0;
    VkMemoryDedicatedAllocateInfo dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dedicated.image = image.image;
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.pNext = placement == Placement::OwnDedicated ? &dedicated : nullptr;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    const int64_t start = NowNs();
    CheckVulkan("vkAllocateMemory(image)", vk.allocateMemory(device, &allocate, nullptr, &image.memory));
    ++pool.allocations;
    pool.allocationNs += static_cast<uint64_t>(NowNs() - start);
  }
  // Must be the size given to `Allocate`, because `Destroy` frees the range with it.
  image.size = needs.size;
  CheckVulkan("vkBindImageMemory", vk.bindImageMemory(device, image.image, image.memory, image.offset));

  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.pNext = request.viewChain;
  view.image = image.image;
  view.viewType = request.viewType;
  view.format = request.format;
  view.subresourceRange = {request.aspect, 0, request.mipLevels, 0, request.layers};
  const VkResult viewed = vk.createImageView(device, &view, nullptr, &image.view);
  if (viewed != VK_SUCCESS) {
    // Cleared so that `Destroy` skips the view and releases just the image and its memory.
    image.view = VK_NULL_HANDLE;
    if (request.mayFail) {
      image.Destroy();
      out = Image{};
      return false;
    }
    FailVulkan("vkCreateImageView", viewed);
  }
  ++pool.completed;
  pool.completedNs += static_cast<uint64_t>(NowNs() - timer.start);
  out = image;
  return true;
}

// The GPU must be done with the image. The view and image go before their memory range is offered
// to others, and the final reset makes a second call do nothing.
void Image::Destroy() {
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  if (view != VK_NULL_HANDLE) vk.destroyImageView(device, view, nullptr);
  if (image != VK_NULL_HANDLE) vk.destroyImage(device, image, nullptr);
  if (block != nullptr) {
    // A refused range means that the block's bookkeeping no longer matches the images in it; going
    // on could give two images the same memory.
    if (!block->allocator.Free(offset, size)) {
      std::fprintf(stderr, "[renderer] image memory: %llu bytes at %llu aren't in use in their block\n",
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
      std::fflush(stderr);
      std::abort();
    }
    if (block->allocator.live == 0) {
      ImagePool& pool = ThePool();
      // Copied out first, since `erase_if` destroys the `MemoryBlock` that `block` points to. The
      // device memory itself lives on as a spare.
      const VkDeviceMemory memory = block->memory;
      const uint32_t type = block->memoryType;
      std::erase_if(pool.blocks, [&](const std::unique_ptr<MemoryBlock>& b) { return b.get() == block; });
      {
        std::lock_guard lock(pool.mutex);
        pool.spares[type].push_back({memory, NowNs()});
      }
      pool.wake.notify_all();
    }
  } else if (memory != VK_NULL_HANDLE) {
    vk.freeMemory(device, memory, nullptr);
  }
  *this = Image{};
}

// Call before the image is destroyed. View handles given out earlier are invalid afterwards.
void ViewCache::DestroyViews() {
  for (const auto& [key, view] : views) Vk().destroyImageView(TheRenderer().device, view, nullptr);
  views.clear();
}

void ImageMemoryThread() {
  cpu::NameCurrentThread("dfmnw-memory");
  cpu::NoOpHook();
  ImagePool& pool = ThePool();
  std::unique_lock lock(pool.mutex);
  for (;;) {
    int64_t deadline = 0;
    if (MemoryRound(pool, lock, deadline)) continue;
    // Whole milliseconds, a part counting as one, and at most a day.
    const int64_t remainingNs = std::max<int64_t>(deadline - NowNs(), 0);
    // Rounded up, so 1,500,000 ns waits 2 ms and a short remainder doesn't become a zero wait that
    // spins. Early wakes do no harm, as each one runs `MemoryRound` again.
    const int64_t ms = std::min<int64_t>((remainingNs + 999'999) / 1'000'000, kDayMs);
    pool.wake.wait_for(lock, std::chrono::milliseconds(ms));
  }
}

// Detached and looping without end, so it is never joined; start it once, after the device is set
// up.
void StartImageMemoryThread() { std::thread(ImageMemoryThread).detach(); }

}  // namespace gpu::renderer
