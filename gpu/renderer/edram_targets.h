#pragma once
// The host images of the console's EDRAM render targets: one target a distinct (base, format,
// colour or depth, pitch, window offset) combination, made on first use at its scale, cleared
// and in the general layout, and kept for the run. Draw and resolve look targets up through a
// 16-slot cache in front of the hash map. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/render_scale.h"
#include "gpu/renderer/image_memory.h"

namespace gpu::renderer {

struct PooledDepth;

// The untiled-area record of the frame it belongs to.
struct UntiledArea {
  uint64_t frame = UINT64_MAX;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t extentWidth = 0;
  uint32_t extentHeight = 0;
  bool holds = false;
  bool readPast = false;
};

// Never moved once made.
struct EdramTarget {
  uint32_t base = 0;  // tile index 0..2047
  uint32_t format = 0;
  uint32_t pitch = 0;
  uint8_t depth = 0;
  uint8_t windowOffset = 0;
  uint32_t hostWidth = 0;
  uint32_t hostHeight = 0;
  uint32_t guestWidth = 0;
  uint32_t guestHeight = 0;
  RenderScale scale;
  VkFormat vkFormat = VK_FORMAT_UNDEFINED;
  uint8_t blendable = 0;
  Image image;
  VkImageView sampleView = VK_NULL_HANDLE;  // depth: the depth aspect alone
  PooledDepth* pooledDepth = nullptr;
  std::shared_ptr<PooledDepth> pooledDepthOwner;
  UntiledArea untiledArea;

  // Queues the clear a copy asks for over the guest rectangle (resolve.cpp).
  void QueueClear(int32_t left, int32_t top, int32_t right, int32_t bottom);
};

// The guest colour format's host format and tiles per 80 pixels.
VkFormat TargetFormat(uint32_t format, bool depth);
uint32_t TilesPer80(uint32_t format, bool depth);
// Bits 0-11 base, 12-15 format (colour 12 as 3), 16 depth, 17-30 pitch, 31 window offset.
inline uint64_t TargetKey(uint32_t base, uint32_t format, bool depth, uint32_t pitch, bool windowOffset) {
  if (!depth && format == 12) format = 3;
  return uint64_t{base & 0xFFFu} | uint64_t{format & 0xFu} << 12 | uint64_t{depth ? 1u : 0u} << 16 |
         uint64_t{pitch & 0x3FFFu} << 17 | uint64_t{windowOffset ? 1u : 0u} << 31;
}
// Tiling on, multisampled (register 0x2000 bits 16-17), window offset applied (register
// 0x2205 bit 16) and a pitch below 1280.
inline bool WindowOffsetKey(const RegisterFile& registers, bool tiling, uint32_t pitch) {
  return tiling && ((registers.values[0x2000] >> 16) & 3u) != 0 && (registers.values[0x2205] & 0x10000u) != 0 &&
         pitch < 1280;
}

struct TargetSize {
  uint32_t guestWidth = 0;
  uint32_t guestHeight = 0;
  uint32_t hostWidth = 0;
  uint32_t hostHeight = 0;
  RenderScale scale;
};
// The guest size, the target's scale and its host size.
TargetSize SizeTarget(uint32_t base, uint32_t format, bool depth, uint32_t pitch, bool windowOffset,
                      const RenderScale& inForce, uint32_t pitchLow, uint32_t pitchHigh, bool scaleMirror);

// The 16-slot cache in front of the target table, by (base ^ pitch ^ format) & 15. Draw asks
// for five targets a draw, so a hit is answered inline; the rest is GetEdramTargetSlow's.
struct TargetCache {
  uint64_t keys[16] = {};
  EdramTarget* targets[16] = {};  // null: empty, never matches
  const RegisterFile* registers = nullptr;  // fixed once the renderer is up
  bool tiling = true;
  uint64_t hits = 0;
};
extern TargetCache g_targetCache;

EdramTarget* GetEdramTargetSlow(uint32_t base, uint32_t format, bool depth, uint32_t pitch);

inline EdramTarget* GetEdramTarget(uint32_t base, uint32_t format, bool depth, uint32_t pitch) {
  TargetCache& cache = g_targetCache;
  if (cache.registers != nullptr) {
    const uint32_t slot = (base ^ pitch ^ format) & 15;
    const uint64_t key = TargetKey(base, format, depth, pitch, WindowOffsetKey(*cache.registers, cache.tiling, pitch));
    if (cache.targets[slot] != nullptr && cache.keys[slot] == key) {
      ++cache.hits;
      return cache.targets[slot];
    }
  }
  return GetEdramTargetSlow(base, format, depth, pitch);
}
// Fills `target` (a new one, or one whose old image the caller destroyed) with its image and
// views at the scale in force, records its barrier and clear, and logs it.
void CreateEdramTarget(EdramTarget& target, uint32_t base, uint32_t format, bool depth, uint32_t pitch,
                       bool windowOffset);
// Empties the 16-slot cache (the frame end's re-making at a new scale).
void ForgetCachedTargets();
// Every target made so far, in no order.
std::vector<EdramTarget*> AllEdramTargets();
// Cache hits since the start.
inline uint64_t TargetCacheHits() { return g_targetCache.hits; }

// The depth and stencil last cleared at a base, which a new depth target there starts at.
void RecordDepthClear(uint32_t base, float depth, uint32_t stencil);

}  // namespace gpu::renderer
