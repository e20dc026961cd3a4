// Image memory and targets, each against an outside reference in the same run:
// - BlockAllocator allocate/free pairs per second at 50 % and 90 % fill against the C
//   library's malloc/free of the same sizes;
// - on lavapipe, device allocations and CreateImage's average time per 1,000 images of mixed
//   sizes (16x16 to 512x512, three formats) with the pool on against off (goals: at least 20x
//   fewer allocations, CreateImage no slower);
// - GetEdramTarget on a cache hit against std::unordered_map<uint64_t, T*>::find (goal: at
//   most 0.5x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/renderer.h"
#include "tests/gpu/harness_video_context.h"
#include "video/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace gpu::renderer;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pairs per second of both at one fill of a 64 MB block, the same size sequence for both.
void AllocatorAgainstMalloc(double fill) {
  constexpr uint64_t kCapacity = 64ull << 20;
  constexpr int kPairs = 400000;
  std::mt19937_64 random(1);
  std::vector<uint64_t> sizes(kPairs + 4096);
  for (uint64_t& s : sizes) s = (4096 + random() % (256 * 1024)) & ~uint64_t{255};
  BlockAllocator block = BlockAllocator::Over(kCapacity);
  std::vector<std::pair<uint64_t, uint64_t>> live;
  std::vector<void*> mallocLive;
  size_t next = 0;
  while (block.used < static_cast<uint64_t>(fill * kCapacity)) {
    const uint64_t size = sizes[next++ % sizes.size()];
    const uint64_t at = block.Allocate(size, 256);
    if (at == kNoOffset) break;
    live.emplace_back(at, size);
    mallocLive.push_back(std::malloc(size));
  }
  std::vector<size_t> victims(kPairs);
  for (size_t& v : victims) v = random();
  auto start = Clock::now();
  int done = 0;
  for (int i = 0; i < kPairs; ++i) {
    const size_t victim = victims[i] % live.size();
    block.Free(live[victim].first, live[victim].second);
    const uint64_t size = sizes[i];
    const uint64_t at = block.Allocate(size, 256);
    if (at == kNoOffset) {
      live[victim] = live.back();
      live.pop_back();
      continue;
    }
    live[victim] = {at, size};
    ++done;
  }
  const double ours = done / Seconds(start);
  start = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    const size_t victim = victims[i] % mallocLive.size();
    std::free(mallocLive[victim]);
    mallocLive[victim] = std::malloc(sizes[i]);
  }
  const double theirs = kPairs / Seconds(start);
  for (void* p : mallocLive) std::free(p);
  std::printf("BlockAllocator at %.0f %% fill: %.2f M pairs/s, malloc/free %.2f M pairs/s (%.2fx of malloc)\n",
              fill * 100, ours / 1e6, theirs / 1e6, ours / theirs);
}

struct ImageRun {
  uint64_t allocations = 0;
  double averageUs = 0;
};

ImageRun ThousandImages(bool pool) {
  RendererOptions().imagePool = pool;
  ImagePool& p = ThePool();
  const uint64_t allocations = p.allocations;
  uint64_t threadAllocations = 0;
  {
    std::lock_guard lock(p.mutex);
    threadAllocations = p.sparesAllocated;
  }
  const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8_UNORM};
  std::mt19937 random(3);
  std::vector<Image> images(1000);
  const auto start = Clock::now();
  for (Image& image : images) {
    ImageRequest request;
    const uint32_t edge = 16u << (random() % 6);  // 16 .. 512
    request.extent = {edge, 16u << (random() % 6), 1};
    request.format = formats[random() % 3];
    request.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    CreateImage(image, request);
  }
  ImageRun run;
  run.averageUs = Seconds(start) * 1e6 / images.size();
  for (Image& image : images) image.Destroy();
  std::lock_guard lock(p.mutex);
  run.allocations = p.allocations - allocations + p.sparesAllocated - threadAllocations;
  return run;
}

}  // namespace

int main() {
  AllocatorAgainstMalloc(0.5);
  AllocatorAgainstMalloc(0.9);

  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  static gpu::RegisterFile registers;
  if (!Initialize(registers)) {
    std::fprintf(stderr, "the renderer didn't come up\n");
    return 1;
  }
  ImageRun on, off;
  for (int round = 0; round < 3; ++round) {
    const ImageRun a = ThousandImages(false), b = ThousandImages(true);
    off.allocations += a.allocations;
    off.averageUs += a.averageUs / 3;
    on.allocations += b.allocations;
    on.averageUs += b.averageUs / 3;
  }
  std::printf("1,000 images, 16x16 to 512x512: pool on %.1f device allocations and CreateImage %.1f us, pool off "
              "%.1f allocations and %.1f us (%.0fx fewer allocations, goal >= 20x; time %.2fx of own "
              "allocations, goal <= 1x)\n",
              on.allocations / 3.0, on.averageUs, off.allocations / 3.0, off.averageUs,
              static_cast<double>(off.allocations) / std::max<uint64_t>(on.allocations, 1),
              on.averageUs / off.averageUs);

  // Five targets as a draw asks for them, answered by the cache, against a map's find.
  EdramTarget* targets[5] = {};
  const uint32_t bases[5] = {0, 161, 322, 483, 1028};  // five cache slots
  BeginCommandBuffer();
  for (int i = 0; i < 5; ++i) targets[i] = GetEdramTarget(bases[i], 0, i == 4, 640);
  SubmitAndWaitIdle();
  std::unordered_map<uint64_t, EdramTarget*> map;
  for (uint64_t k = 0; k < 64; ++k) map[TargetKey(static_cast<uint32_t>(k * 32), 0, false, 640, false)] = targets[0];
  uint64_t keys[5];
  for (int i = 0; i < 5; ++i) keys[i] = TargetKey(bases[i], 0, i == 4, 640, false);
  constexpr int kLookups = 20'000'000;
  uintptr_t sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    const int k = i % 5;
    sink += reinterpret_cast<uintptr_t>(GetEdramTarget(bases[k], 0, k == 4, 640));
  }
  const double ours = Seconds(start) * 1e9 / kLookups;
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    const auto it = map.find(keys[i % 5] ^ (sink & 1));
    sink += it != map.end() ? reinterpret_cast<uintptr_t>(it->second) : 1;
  }
  const double theirs = Seconds(start) * 1e9 / kLookups;
  // The loops' own work (the index, the sum), to tell the look-ups apart from it.
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) sink += keys[i % 5] ^ (sink & 1);
  const double loop = Seconds(start) * 1e9 / kLookups;
  std::printf("GetEdramTarget on a cache hit %.2f ns, unordered_map::find %.2f ns (%.2fx, goal <= 0.5x); less the "
              "loop's own %.2f ns: %.2f ns against %.2f ns (%.2fx) [%zu]\n",
              ours, theirs, ours / theirs, loop, ours - loop, theirs - loop, (ours - loop) / (theirs - loop),
              static_cast<size_t>(sink & 1));
  return 0;
}
