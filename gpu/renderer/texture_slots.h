#pragma once
// The per-slot texture cache in front of LoadTexture: a draw's 2D, 3D and cube fetch slots are
// answered from the slot's own entry, or from a 1,024-entry second level keyed by the fetch
// constant, while the constant, the epoch and what the answer depends on are unchanged; anything
// else goes through LoadTexture and fills both. With DFMNW_CP_CACHE_VERIFY every hit is checked
// against a full lookup ("[cpverify]"). "dfmnw-cp" only.
//
// An entry dies when the epoch moves: the draw advances it when the settings changed, the frame
// end when it drops textures, the scaled-resolve set-up when scaled memory appears. A new thing an
// answer depends on joins the entry check (CheckSlotEntry) and the entry's fields.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/renderer/texture.h"

namespace gpu::renderer {

inline constexpr uint32_t kSlotKinds = 3;  // kFetch2D, kFetch3D, kFetchCube
inline constexpr uint32_t kSlotsPerKind = 32;
inline constexpr uint32_t kSecondLevelEntries = 1024;

struct TextureSlotEntry {
  uint32_t words[6] = {};  // the fetch constant as the register file held it
  uint32_t epoch = 0;      // 0: never valid
  uint8_t kind = 0;
  uint8_t scaledAllowed = 0;
  uint8_t scaledState = 0;
  uint64_t stampedPages = 0;  // the guard's count when filled or last confirmed
  Texture* texture = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  uint32_t base = 0, length = 0, mipAddress = 0, mipLength = 0;
  uint64_t identity = 0;
};

struct TextureSlotCounters {
  uint64_t hits = 0;
  uint64_t recheckedHits = 0;
  uint64_t secondLevelHits = 0;
  uint64_t fullLookups = 0;
  uint64_t noTexture = 0;
  uint64_t verifyMismatches = 0;
  uint64_t verifyReloads = 0;
};

struct TextureSlotCache {
  TextureSlotEntry slots[kSlotKinds][kSlotsPerKind];
  TextureSlotEntry secondLevel[kSecondLevelEntries];
  uint32_t epoch = 1;
  uint64_t settingsChangeCount = 0;  // what the draw last saw
  bool enabled = false;
  bool verify = false;
  bool textureVerify = false;  // DFMNW_TEXTURE_VERIFY: a hit verifies its texture's pages
  // Whether the draw being recorded renders into scaled targets (set by the draw).
  bool drawScaled = false;
  TextureSlotCounters counts;
};
TextureSlotCache& TheTextureSlots();

// The "[cpcache]" summary's figures from the counters: every lookup is kept (a hit, of them
// those confirmed after a write and those served by the second level), stale (looked up again
// and cached anew) or not keepable (the full lookup named no texture).
struct TextureSlotCacheCounts {
  uint64_t lookups = 0;
  uint64_t kept = 0;
  uint64_t keptAfterWrite = 0;
  uint64_t keptByHash = 0;
  uint64_t stale = 0;
  uint64_t notKeepable = 0;
  uint64_t mismatches = 0;  // verification, since the start
  uint64_t raced = 0;       // verified reloads while the stamped-page count moved
};
TextureSlotCacheCounts TextureSlotCacheCounters();
// Reads enabled and verify from the options (set-up, and tests).
void ConfigureTextureSlots(TextureSlotCache& cache, bool enabled, bool verify, bool textureVerify);

// The second-level index of a fetch constant of that kind.
uint32_t SecondLevelIndex(const uint32_t words[6], uint32_t kind);

// The entry check. Recheck means a full lookup is due although the entry matches.
enum class SlotCheck { Miss, Recheck, Hit };
struct SlotCheckInputs {
  uint32_t epoch = 0;
  uint32_t kind = 0;
  const uint32_t* words = nullptr;
  bool scaledState = false;
  uint64_t stampedPages = 0;
};
SlotCheck CheckSlotEntry(TextureSlotEntry& entry, const SlotCheckInputs& now);

// The scaled state a lookup sees: the draw renders into scaled targets and scaled-resolve
// memory is available.
bool TextureScaledState();

// Fetch slot n of that kind through the cache: the view, and the sampler written.
VkImageView GetTextureSlot(uint32_t slot, uint32_t kind, VkSampler& sampler);

// Every cached slot is forgotten.
void AdvanceTextureSlotEpoch();
// The draw's settings check: a change of the settings' count advances the epoch.
void CheckTextureSlotSettings(uint64_t settingsChangeCount);

}  // namespace gpu::renderer
