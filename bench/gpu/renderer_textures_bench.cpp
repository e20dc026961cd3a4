// Texture loading on lavapipe. GPU time from timestamps: a frame's set of newly written
// textures (256x256 to 1024x1024, tiled and linear, every served format, with mips, a cube and
// a 3D texture) loaded with the direct path on (goal: at most 4x) and with every texture
// staged (goal: at most 6x), each against vkCmdCopyBufferToImage of the same texels already in
// the host layout into the same images. CPU time: LoadTexture of an unchanged loaded texture
// and a GetTextureSlot hit (goal: at most half) against std::unordered_map<uint64_t, ...>::find
// over the same keys. Medians of 15 rounds.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <vector>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/upload_ring.h"
#include "bench/gpu/gpu_timestamps.h"
#include "tests/gpu/surface_fixture.h"

namespace {

using namespace gpu::renderer;
constexpr int kRounds = 15;
constexpr uint32_t kFirstBase = 0x02000000;

PFN_vkCmdCopyBufferToImage g_copyBufferToImage;

struct Shape {
  uint32_t format, width, height, dimension;
  bool tiled = true;
  bool mips = false;
  uint32_t depth = 1;
};

// A fetch constant's words; nearest filtering, endian 2.
void Words(const Shape& s, uint32_t base, uint32_t mipAddress, uint32_t w[6]) {
  w[0] = 2 | (s.tiled ? 1u << 31 : 0u);
  w[1] = s.format | 2u << 6 | base;
  w[2] = s.dimension == kDimension3D ? (s.width - 1) | (s.height - 1) << 11 | (s.depth - 1) << 22
                                     : (s.width - 1) | (s.height - 1) << 13;
  w[3] = 0x688u << 1;
  w[4] = s.mips ? 15u << 6 : 0u;
  w[5] = s.dimension << 9 | (s.mips ? mipAddress : 0u);
}

uint32_t FetchOf(uint32_t dimension) {
  return dimension == kDimension3D ? kFetch3D : dimension == kDimensionCube ? kFetchCube : kFetch2D;
}

struct Placed {
  Shape shape;
  uint32_t words[6];
  TextureLayout layout;
  uint64_t hostBytes = 0;  // every level and layer in the host format
};

uint64_t HostLevelBytes(const Shape& s, const TextureLayout& t, uint32_t level) {
  const uint32_t w = std::max(t.width >> level, 1u), h = std::max(t.height >> level, 1u);
  const uint32_t B = t.blockSize;
  const uint64_t blockBytes = t.conversion != 0 ? 4 : ServedBlockBytes(s.format);
  return uint64_t{(w + B - 1) / B} * ((h + B - 1) / B) * blockBytes * t.layers * t.depth;
}

std::vector<Placed> TheSet() {
  std::vector<Shape> shapes = {
      {6, 1024, 1024, kDimension2D},
      {6, 256, 256, kDimension2D, false},
  };
  for (uint32_t format : {3u, 4u, 7u, 14u, 15u, 22u, 23u, 25u, 31u, 36u}) shapes.push_back({format, 256, 256, kDimension2D});
  for (uint32_t format : {2u, 10u, 24u, 30u}) shapes.push_back({format, 512, 512, kDimension2D});
  for (uint32_t format : {26u, 32u, 37u, 38u}) shapes.push_back({format, 256, 256, kDimension2D});
  for (uint32_t format : {18u, 19u, 20u, 49u}) shapes.push_back({format, 512, 512, kDimension2D});
  shapes.push_back({6, 512, 512, kDimension2D, true, true});
  shapes.push_back({6, 256, 256, kDimensionCube});
  shapes.push_back({6, 256, 256, kDimension3D, true, false, 4});
  std::vector<Placed> set;
  uint32_t at = kFirstBase;
  for (const Shape& s : shapes) {
    Placed p;
    p.shape = s;
    Words(s, at, 0, p.words);
    const uint32_t baseLength = LayOutTexture(ReadFetchFields(p.words), FetchOf(s.dimension), true).length;
    const uint32_t mipAddress = (at + baseLength + 0xFFF) & ~0xFFFu;
    Words(s, at, mipAddress, p.words);
    p.layout = LayOutTexture(ReadFetchFields(p.words), FetchOf(s.dimension), true);
    for (uint32_t level = 0; level <= p.layout.mipCount; ++level) p.hostBytes += HostLevelBytes(s, p.layout, level);
    at = (mipAddress + p.layout.mipLength + 0xFFFF) & ~0xFFFFu;
    set.push_back(p);
  }
  return set;
}

void SetSlot(uint32_t slot, const uint32_t words[6]) {
  std::copy(words, words + 6, &renderer_harness::Registers().values[kTextureFetchRegister + 6 * slot]);
}

// GPU milliseconds of what `record` puts into the renderer's open command buffer; `after`
// runs once the buffer is done. The set must fit one command buffer.
double Timed(const std::function<void()>& record, const std::function<void()>& after) {
  static gpu_timestamps::Timer timer(kRounds);
  return timer.Ms(
      [&] {
        const uint64_t submissions = Slots().submissions;
        record();
        if (Slots().submissions != submissions) std::fprintf(stderr, "the set didn't fit one command buffer\n");
      },
      after);
}

void LoadSet(const std::vector<Placed>& set) {
  for (const Placed& p : set) {
    SetSlot(0, p.words);
    VkSampler sampler;
    LoadTexture(0, FetchOf(p.shape.dimension), sampler);
  }
}

void DropAll() {
  TextureMaps& maps = TheTextures();
  for (auto& [key, texture] : maps.byKey) texture->Release();
  maps.byKey.clear();
  maps.directByBase.clear();
  maps.orderedDirect.clear();
}

// The same texels, already in the host layout, into the images the set was loaded into.
void CopyIntoImages(const std::vector<Placed>& set, VkBuffer source) {
  uint64_t offset = 0;
  for (const Placed& p : set) {
    uint32_t w[6];
    std::copy(p.words, p.words + 6, w);
    const FetchFields f = ReadFetchFields(w);
    const uint64_t key = TextureKey(f, p.layout, false);
    const Texture& texture = *TheTextures().byKey.at(key);
    for (uint32_t level = 0; level <= p.layout.mipCount; ++level) {
      VkBufferImageCopy region{};
      region.bufferOffset = offset;
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, p.layout.layers};
      region.imageExtent = {std::max(p.layout.width >> level, 1u), std::max(p.layout.height >> level, 1u),
                            p.layout.depth};
      g_copyBufferToImage(Slots().open, source, texture.image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
      offset += (HostLevelBytes(p.shape, p.layout, level) + 15) & ~uint64_t{15};
    }
  }
}

void GpuLine(const char* what, double ms, double referenceMs, double goal) {
  std::printf("%-40s %8.3f ms   vkCmdCopyBufferToImage %8.3f ms   ratio %5.2fx (goal <= %.0fx)\n", what, ms,
              referenceMs, ms / referenceMs, goal);
}

double MedianNs(const std::function<void()>& run, uint32_t calls) {
  std::vector<double> ns;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / calls);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

}  // namespace

int main() {
  if (!gpu_timestamps::BringUpRenderer()) return 1;
  gpu_timestamps::LoadEntry(g_copyBufferToImage, "vkCmdCopyBufferToImage");

  const std::vector<Placed> set = TheSet();
  uint64_t hostBytes = 0;
  for (const Placed& p : set) hostBytes += (p.hostBytes + 15) & ~uint64_t{15};
  surface_fixture::FillGuest(kFirstBase, 0x04000000, 7);
  std::printf("%zu textures, %.1f MB of host texels\n", set.size(), static_cast<double>(hostBytes) / (1 << 20));

  // Every page of the upload ring faulted in, as after a run's first frames: else each round's
  // staging in a frame slot's region not used before pays the first touch of its pages, which
  // the reference's source buffer never does.
  std::memset(TheUploadRing().mapping, 0, kUploadRingBytes);
  // New textures each round: the set loaded into fresh images, then dropped.
  auto loadFresh = [&](bool direct) {
    return Timed(
        [&] {
          RendererOptions().untileDirect = direct;
          LoadSet(set);
        },
        [] { DropAll(); });
  };
  const double directMs = loadFresh(true);
  const double stagedMs = loadFresh(false);
  RendererOptions().untileDirect = true;
  // The reference, into the images of one loaded set.
  renderer_harness::OnCommandProcessor([&] {
    LoadSet(set);
    SubmitAndWaitIdle();
  });
  vk_harness::Buffer source = vk_harness::CreateBuffer(hostBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  const double copyMs = Timed([&] { CopyIntoImages(set, source.buffer); }, [] {});
  GpuLine("new textures, direct path on", directMs, copyMs, 4);
  GpuLine("new textures, all staged", stagedMs, copyMs, 6);

  // CPU: 32 loaded, unchanged textures in the 32 slots, against a map lookup of their keys.
  constexpr uint32_t kSlots = 32;
  std::unordered_map<uint64_t, Texture*> map;
  std::vector<uint64_t> keys;
  renderer_harness::OnCommandProcessor([&] {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      const Placed& p = set[slot % set.size()];
      uint32_t w[6];
      std::copy(p.words, p.words + 6, w);
      w[3] = (w[3] & ~0x1FFEu) | ((0x688u ^ (slot << 9 & 0xE00)) << 1);  // a view of its own a slot
      SetSlot(slot, w);
      VkSampler sampler;
      LoadTexture(slot, FetchOf(p.shape.dimension), sampler);
      const uint64_t key = TextureKey(ReadFetchFields(w), p.layout, false);
      keys.push_back(key);
      map.emplace(key, TheTextures().byKey.at(key).get());
    }
    SubmitAndWaitIdle();
  });
  constexpr uint32_t kPasses = 2000;
  double loadNs = 0;
  uintptr_t sink = 0;
  renderer_harness::OnCommandProcessor([&] {
    loadNs = MedianNs(
        [&] {
          for (uint32_t pass = 0; pass < kPasses; ++pass)
            for (uint32_t slot = 0; slot < kSlots; ++slot) {
              VkSampler sampler;
              sink += reinterpret_cast<uintptr_t>(LoadTexture(slot, FetchOf(set[slot % set.size()].shape.dimension),
                                                              sampler));
            }
        },
        kPasses * kSlots);
  });
  const double mapNs = MedianNs(
      [&] {
        for (uint32_t pass = 0; pass < kPasses; ++pass)
          for (uint64_t key : keys) sink += reinterpret_cast<uintptr_t>(map.find(key)->second);
      },
      kPasses * kSlots);
  std::printf("%-40s %8.1f ns   unordered_map find     %8.1f ns   ratio %5.2fx\n",
              "LoadTexture of an unchanged texture", loadNs, mapNs, loadNs / mapNs);
  // The same slots through the slot cache: after the first pass every look-up is a hit.
  double slotNs = 0;
  uint32_t kinds[kSlots];
  for (uint32_t slot = 0; slot < kSlots; ++slot) kinds[slot] = FetchOf(set[slot % set.size()].shape.dimension);
  renderer_harness::OnCommandProcessor([&] {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      VkSampler sampler;
      GetTextureSlot(slot, kinds[slot], sampler);
    }
    slotNs = MedianNs(
        [&] {
          for (uint32_t pass = 0; pass < kPasses; ++pass)
            for (uint32_t slot = 0; slot < kSlots; ++slot) {
              VkSampler sampler;
              sink += reinterpret_cast<uintptr_t>(GetTextureSlot(slot, kinds[slot], sampler));
            }
        },
        kPasses * kSlots);
  });
  std::printf("%-40s %8.1f ns   unordered_map find     %8.1f ns   ratio %5.2fx (goal: at most 0.5x)%s\n",
              "GetTextureSlot hit", slotNs, mapNs, slotNs / mapNs,
              TheTextureSlots().enabled ? "" : " [the slot cache is off: DFMNW_CP_OPT lacks 0x24]");
  if (sink == 1) std::printf(" ");
  vk_harness::DestroyBuffer(source);
  return 0;
}
