// Images and their memory: the block allocator against a model, the placement decision and
// the memory type, and CreateImage on the harness's lavapipe device with 16 MB blocks: shared
// blocks, own allocations, spare blocks taken and freed by "dfmnw-memory" under an injected
// clock, a refused spare allocation, and the pool switched off (each switch set its own entry).

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/options.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/thread_names.h"

namespace gpu::renderer {
namespace {

// Block allocator.

TEST(BlockAllocator, BestFitTiesAndRefusals) {
  BlockAllocator a = BlockAllocator::Over(1000);
  // Free ranges [0,100) [200,250) [300,400) [500,1000): the test's layout, made by hand.
  a.freeRanges = {{0, 100}, {200, 50}, {300, 100}, {500, 500}};
  // The hand-made ranges leave 100 + 50 + 100 + 500 = 750 bytes free, so 250 are in use. They lie
  // in the three gaps at 100, 250 and 400, hence a live count of 3.
  a.used = 1000 - 750;
  a.live = 3;
  // The surplus is 10 bytes in [200,250), against 60 in both 100-byte ranges and 460 in the last.
  // What stays free is [240,250), which the refusals below rely on.
  EXPECT_EQ(a.Allocate(40, 0), 200u);     // the smallest surplus; alignment 0 as 1
  EXPECT_EQ(a.Allocate(100, 1), 0u);      // surplus 0 ends the walk at the lower offset
  EXPECT_EQ(a.freeRanges.count(300), 1u);  // the tie [300,400) stayed
  // 300 rounded up to a multiple of 64 is 320, and the allocation ends at 380, so the range splits
  // into a free piece on either side.
  EXPECT_EQ(a.Allocate(60, 64), 320u);    // aligned inside [300,400): 320 + 60 <= 400
  EXPECT_EQ(a.freeRanges.at(300), 20u);   // what is left before the aligned start
  EXPECT_EQ(a.freeRanges.at(380), 20u);
  EXPECT_EQ(a.Allocate(0, 1), kNoOffset);
  // By now 550 bytes are free over all ranges together, so this asks for 551, one more than the
  // block could give even unfragmented.
  EXPECT_EQ(a.Allocate(a.capacity - a.used + 1, 1), kNoOffset);
  EXPECT_EQ(a.Allocate(600, 1), kNoOffset);  // fewer bytes free in one range than asked
  // A refused Free must change nothing, so each refusal is compared with this copy.
  const BlockAllocator before = a;
  const struct {
    // In order: no bytes, a start at the capacity, an end one byte past it (1001), a range wholly
    // free, one running from used into free bytes at 240, one inside the free [300,320), one that
    // starts free and ends used, and a size above the capacity.
    uint64_t offset, size;
  } refused[] = {{0, 0}, {1000, 1}, {990, 11}, {500, 10}, {230, 15}, {310, 5}, {240, 20}, {0, 5000}};
  for (const auto& r : refused) {
    EXPECT_FALSE(a.Free(r.offset, r.size)) << r.offset << "+" << r.size;
    EXPECT_EQ(a.freeRanges, before.freeRanges);
    EXPECT_EQ(a.used, before.used);
  }
}

TEST(BlockAllocator, FreedRangesMergeWithBothNeighbours) {
  BlockAllocator a = BlockAllocator::Over(300);
  const uint64_t x = a.Allocate(100, 1), y = a.Allocate(100, 1), z = a.Allocate(100, 1);
  ASSERT_EQ(a.live, 3u);
  ASSERT_TRUE(a.freeRanges.empty());
  EXPECT_TRUE(a.Free(x, 100));
  EXPECT_TRUE(a.Free(z, 100));
  // With x and z back but y still in use, the free ranges [0,100) and [200,300) have no common
  // edge. Freeing y last then touches both at once, so one Free has to join three ranges into one.
  EXPECT_EQ(a.freeRanges.size(), 2u);
  EXPECT_TRUE(a.Free(y, 100));
  EXPECT_EQ(a.freeRanges, (std::map<uint64_t, uint64_t>{{0, 300}}));
  EXPECT_EQ(a.used, 0u);
  EXPECT_EQ(a.live, 0u);
  EXPECT_FALSE(a.Free(y, 100));  // given back twice
}

TEST(BlockAllocator, AMillionRandomOperationsAgainstAModel) {
  constexpr uint64_t kCapacity = 1 << 20;
  BlockAllocator a = BlockAllocator::Over(kCapacity);
  std::map<uint64_t, uint64_t> live;  // the model: offset -> size
  uint64_t liveBytes = 0;
  // A fixed seed, with plain remainders instead of the library's distributions, gives the same
  // sequence on each run, so the round printed by a failure can be reached again.
  std::mt19937_64 random(42);
  for (int i = 0; i < 1'000'000; ++i) {
    // With 55 allocations to 45 frees the block tends to fill up, so refusals and tight,
    // fragmented fits get exercised as well as the easy ones.
    if (live.empty() || random() % 100 < 55) {
      const uint64_t size = 1 + random() % 8192;
      // Powers of two from 1 to 256.
      const uint64_t alignment = uint64_t{1} << (random() % 9);
      const uint64_t offset = a.Allocate(size, alignment);
      // No fitting range is a legitimate answer, and the model has nothing to record for it.
      if (offset == kNoOffset) continue;
      ASSERT_EQ(offset % alignment, 0u);
      ASSERT_LE(offset + size, kCapacity);
      // The model's ranges don't overlap each other, so checking the nearest one at or after the
      // offset and the one just before it covers them all.
      auto next = live.lower_bound(offset);
      if (next != live.end()) {
        ASSERT_LE(offset + size, next->first) << i;
      }
      if (next != live.begin()) {
        ASSERT_LE(std::prev(next)->first + std::prev(next)->second, offset) << i;
      }
      live.emplace(offset, size);
      liveBytes += size;
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      ASSERT_TRUE(a.Free(it->first, it->second));
      liveBytes -= it->second;
      live.erase(it);
    }
    // Walking all free ranges is too slow for a million rounds, so the totals are compared only
    // every 4096th round and at the last index.
    if (i % 4096 == 0 || i == 999'999) {
      ASSERT_EQ(a.used, liveBytes);
      ASSERT_EQ(a.live, live.size());
      uint64_t freeBytes = 0, lastEnd = 0;
      // The first free range may start at 0, which equals the initial lastEnd and would fail the
      // strict comparison below.
      bool first = true;
      for (const auto& [start, length] : a.freeRanges) {
        ASSERT_GT(length, 0u);
        if (!first) {
          ASSERT_GT(start, lastEnd);  // never overlapping, never touching
        }
        first = false;
        lastEnd = start + length;
        freeBytes += length;
      }
      ASSERT_EQ(freeBytes, kCapacity - liveBytes);
    }
  }
}

TEST(BlockAllocatorDeath, GivingBackARangeTwiceAborts) {
  MemoryBlock block;
  block.allocator = BlockAllocator::Over(1 << 20);
  // This takes [0,4096), which puts the next range at the 4096 that the expected message names. It
  // also keeps one range of the block in use after the first Destroy.
  const uint64_t kept = block.allocator.Allocate(4096, 256);
  const uint64_t offset = block.allocator.Allocate(8192, 256);
  ASSERT_NE(kept, kNoOffset);
  Image image;
  image.block = &block;
  image.offset = offset;
  image.size = 8192;
  // The copy still names the same block, offset and size after the original is destroyed, so its
  // own Destroy gives the range back a second time.
  Image copy = image;
  EXPECT_DEATH(
      {
        image.Destroy();
        copy.Destroy();
      },
      "\\[renderer\\] image memory: 8192 bytes at 4096 aren't in use in their block");
}

// Placement.

TEST(ImagePlacement, ThePoolTakesSmallImagesOnly) {
  // Half a block, 8 MB, is the largest size the pool takes; one byte more gets its own allocation.
  constexpr uint64_t kBlock = 16 << 20;
  const struct {
    bool pool, prefers, required;
    uint64_t size;
    Placement placement;
  } cases[] = {
      {true, false, false, kBlock / 2, Placement::Pool},
      {true, false, false, kBlock / 2 + 1, Placement::Own},
      {true, true, false, 4096, Placement::Own},  // a preference alone: no dedicated record
      {true, false, true, 4096, Placement::OwnDedicated},
      {true, true, true, 4096, Placement::OwnDedicated},
      {false, false, false, 4096, Placement::Own},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlaceImage(c.pool, c.prefers, c.required, c.size, kBlock), c.placement)
        << c.pool << c.prefers << c.required << " " << c.size;
  // Type 1 has no flags at all, so the masks show the rule: device-local memory wins if allowed,
  // otherwise the lowest allowed type is chosen, and an empty mask gives 0.
  VkPhysicalDeviceMemoryProperties memory{};
  memory.memoryTypeCount = 3;
  memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  EXPECT_EQ(ChooseMemoryType(0b111, memory), 2u);
  EXPECT_EQ(ChooseMemoryType(0b011, memory), 0u);
  EXPECT_EQ(ChooseMemoryType(0b010, memory), 1u);
  EXPECT_EQ(ChooseMemoryType(0, memory), 0u);
}

// On the device, DFMNW_IMAGE_BLOCK_MB=16.

using renderer_harness::OnCommandProcessor;

// The replaced device commands are plain function pointers, so their lambdas can't capture and
// keep their state at namespace scope. It is atomic where more than one thread may touch it.
std::atomic<uint32_t> g_frees{0};
std::atomic<bool> g_refuseMemoryThread{false};
PFN_vkFreeMemory g_realFree = nullptr;
PFN_vkAllocateMemory g_realAllocate = nullptr;
std::atomic<int64_t> g_now{0};
test_support::StderrCapture* g_capture = nullptr;
bool g_clockInjected = false;

// Linux limits a thread name to 16 bytes with its terminator, so the buffer holds any name whole.
bool OnMemoryThread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strcmp(name, "dfmnw-memory") == 0;
}

// The real functions are saved before they are replaced; the other way round the wrappers would
// call themselves without end.
void CountingCommands(DeviceCommands& c) {
  g_realFree = c.freeMemory;
  g_realAllocate = c.allocateMemory;
  c.freeMemory = [](VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* callbacks) {
    ++g_frees;
    g_realFree(device, memory, callbacks);
  };
  c.allocateMemory = [](VkDevice device, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* callbacks,
                        VkDeviceMemory* memory) {
    // The name is tested first, so an allocation on another thread doesn't use up the refusal. The
    // exchange then lets exactly one allocation fail.
    if (OnMemoryThread() && g_refuseMemoryThread.exchange(false)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return g_realAllocate(device, info, callbacks, memory);
  };
}

// Waits on the real steady clock, not the injected one, which stands still unless a test moves it.
// The predicate runs before the deadline check, so a condition that already holds returns at once.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ImagesOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal assertion inside a called function ends only that function, so set-up has to look
    // for it and stop by itself.
    if (HasFatalFailure()) return;
    // Done once per process and before BringUp. The injected clock starts from the real time, so
    // the switch makes no jump back to zero.
    if (!g_clockInjected) {
      // The memory thread's 5 seconds pass when the test says so.
      g_now = NowNs();
      SetClockForTesting([] { return g_now.load(); });
      g_clockInjected = true;
      renderer_harness::WrapDeviceCommands(CountingCommands);
      if (std::getenv("IMAGES_REFUSE_SPARES") != nullptr) {
        g_refuseMemoryThread = true;
        g_capture = new test_support::StderrCapture();  // from set-up's first image on
      }
    }
    bool ready = false;
    OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    ASSERT_TRUE(ready);
  }
  void TearDown() override {
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static Image Make(uint32_t width, uint32_t height) {
    ImageRequest request;
    request.extent = {width, height, 1};
    request.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    Image image;
    // Test assertions that return would leave only the lambda, so a failed creation is reported
    // here and the image is returned regardless.
    OnCommandProcessor([&] { EXPECT_TRUE(CreateImage(image, request)); });
    return image;
  }
  static void Destroy(Image& image) {
    OnCommandProcessor([&] { image.Destroy(); });
  }
  // Until "dfmnw-memory" has answered every want, so that no spare of its own arrives meanwhile.
  static void WantsServed() {
    ASSERT_TRUE(Eventually([] {
      std::lock_guard lock(ThePool().mutex);
      return ThePool().wanted == 0;
    }));
  }
  static size_t Spares(uint32_t type = 0) {
    std::lock_guard lock(ThePool().mutex);
    // Spares are kept per memory type, and lavapipe has only type 0.
    return ThePool().spares[type].size();
  }
};

// Half a block of RGBA8: 2048x1024 is 8 MB.
constexpr uint32_t kHalfW = 2048, kHalfH = 1024;


TEST_F(ImagesOnDevice, SmallImagesShareABlockAndALargeOneGoesAlone) {
  EXPECT_EQ(PoolBlockSize(), uint64_t{16} << 20);
  Image a = Make(64, 64), b = Make(128, 32);
  ASSERT_NE(a.block, nullptr);
  EXPECT_EQ(a.block, b.block);
  EXPECT_EQ(a.memory, b.memory);
  EXPECT_NE(a.offset, b.offset);
  Image large = Make(4096, 2048);  // 32 MB
  EXPECT_EQ(large.block, nullptr);
  EXPECT_EQ(large.offset, 0u);
  const uint32_t frees = g_frees;
  Destroy(large);
  EXPECT_EQ(g_frees.load(), frees + 1);  // at once, on the renderer's thread
  EXPECT_EQ(large.image, VK_NULL_HANDLE);
  Destroy(a);
  Destroy(b);
}

TEST_F(ImagesOnDevice, ABlocksLastImageLeavesItsMemorySpareForTheNext) {
  ImagePool& pool = ThePool();
  Image first = Make(kHalfW, kHalfH);
  Image alone = Make(kHalfW, kHalfH);  // no room left beside the first: a block of its own
  ASSERT_NE(alone.block, nullptr);
  ASSERT_NE(alone.block, first.block);
  const VkDeviceMemory memory = alone.memory;
  // A spare made by the memory thread after this point would be appended behind the one left by
  // Destroy and would be taken in its place.
  WantsServed();
  Destroy(alone);
  {
    std::lock_guard lock(pool.mutex);
    const std::vector<SpareBlock>& spares = pool.spares[0];
    EXPECT_TRUE(std::any_of(spares.begin(), spares.end(), [&](const SpareBlock& b) { return b.memory == memory; }));
  }
  const uint64_t allocations = pool.allocations, taken = pool.sparesTaken;
  Image next = Make(kHalfW, kHalfH);
  EXPECT_EQ(next.memory, memory);  // the last spare appended is taken first
  EXPECT_EQ(pool.allocations, allocations);
  EXPECT_EQ(pool.sparesTaken, taken + 1);
  Destroy(next);
  Destroy(first);
}

TEST_F(ImagesOnDevice, MemoryThreadKeepsOneSpareAfterFiveSeconds) {
  ImagePool& pool = ThePool();
  // 6 MB images, two a block at most: at least two blocks hold only these and empty with them.
  std::vector<Image> images;
  // 2048 x 768 x 4 bytes is 6 MB, so six images need three blocks or more, one of which may also
  // hold images from elsewhere.
  for (int i = 0; i < 6; ++i) images.push_back(Make(2048, 768));
  WantsServed();
  for (Image& image : images) Destroy(image);
  ASSERT_GE(Spares(), 2u);
  uint64_t freed = 0;
  {
    // The clock moves under the pool's mutex, so a thread that reads it under that lock before
    // waiting can't miss the change and the notification that follows.
    std::lock_guard lock(pool.mutex);
    freed = pool.sparesFreed;
    g_now += 4'999'000'000;  // not yet
  }
  pool.wake.notify_all();
  {
    std::lock_guard lock(pool.mutex);
    // 4.999 s plus 1 ms makes exactly 5 s since the clock last stood still.
    g_now += 1'000'000;
  }
  pool.wake.notify_all();
  ASSERT_TRUE(Eventually([&] { return Spares() == 1; }));
  {
    std::lock_guard lock(pool.mutex);
    EXPECT_GE(pool.sparesFreed, freed + 1);
    freed = pool.sparesFreed;
    g_now += 3'600'000'000'000;  // the one spare stays however long it waits
  }
  pool.wake.notify_all();
  // That nothing happens can't be waited for, so the thread gets a short time in which it could
  // wrongly free the last spare.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Spares(), 1u);
  {
    std::lock_guard lock(pool.mutex);
    // The count alone would still read 1 if the spare had been freed and replaced; the counter
    // would not.
    EXPECT_EQ(pool.sparesFreed, freed);
  }
}

// DFMNW_IMAGE_BLOCK_MB=16, the first allocation of "dfmnw-memory" refused: set-up's first
// image wants a spare the thread can't make.
using ImagesRefusedSpares = ImagesOnDevice;
TEST_F(ImagesRefusedSpares, ToldOnceAndBlocksComeOnTheSpot) {
  ImagePool& pool = ThePool();
  ASSERT_NE(g_capture, nullptr);
  const std::string line = "[renderer] image memory: no spare block of memory type 0 (16 MB)\n";
  std::string text;
  ASSERT_TRUE(Eventually([&] {
    // The pieces are joined before the search, so a line split between two reads is still found.
    text += g_capture->Take();
    return text.find(line) != std::string::npos;
  }));
  const uint64_t onTheSpot = pool.blocksOnTheSpot;
  std::vector<Image> images;
  // Four images of 8 MB fill two blocks, so more memory has to come in, either allocated on the
  // spot or from a spare; the sum below accepts both.
  for (int i = 0; i < 4; ++i) images.push_back(Make(kHalfW, kHalfH));
  for (const Image& image : images) EXPECT_NE(image.block, nullptr);
  EXPECT_GE(pool.blocksOnTheSpot + pool.sparesTaken, onTheSpot + 1);
  for (Image& image : images) Destroy(image);
  text += g_capture->Take();
  // The first and the last occurrence coincide only if the line was printed once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// DFMNW_IMAGE_POOL=0.
using ImagesWithoutPool = ImagesOnDevice;
TEST_F(ImagesWithoutPool, EveryImageIsAloneAndNoMemoryThreadRuns) {
  Image a = Make(64, 64), b = Make(64, 64);
  EXPECT_EQ(a.block, nullptr);
  EXPECT_EQ(b.block, nullptr);
  EXPECT_NE(a.memory, b.memory);
  const std::vector<std::string> names = test_support::ThreadNames(getpid());
  // Finding this thread shows that the list of names works, so the missing memory thread below
  // means something.
  EXPECT_NE(std::find(names.begin(), names.end(), "dfmnw-gpu-done"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "dfmnw-memory"), names.end());
  Destroy(a);
  Destroy(b);
}

}  // namespace
}  // namespace gpu::renderer
