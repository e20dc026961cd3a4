#pragma once
// Guest textures as the host samples them. LoadTexture turns one texture fetch constant into
// an image view and a sampler: it decodes the constant, refuses what can't be served (a white
// placeholder), finds or makes the Texture of its key and uploads it when it is new or the game
// wrote its memory since (untiled, swapped and converted by the untile shader, straight into
// the image or through the upload ring). Views by swizzle and samplers by guest state are made
// on first use and kept. "dfmnw-cp" only.
//
// A texture lives in the key map until the frame end releases it; the other maps only point at
// it, so whatever adds a map adds its removal to Texture::Release.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {

struct PooledDepth;

// Fetch dimensions: how a shader samples the slot.
inline constexpr uint32_t kFetch2D = 0;
inline constexpr uint32_t kFetch3D = 1;
inline constexpr uint32_t kFetchCube = 2;

// Fetch slot s's six words start at register 0x4800 + 6 s.
inline constexpr uint32_t kTextureFetchRegister = 0x4800;

// What a resolve writing a direct texture's memory needs to store into it as well.
struct UntileParams {
  uint32_t tiled = 0;
  uint32_t pitch = 0;  // tiled: the row pitch in blocks; linear: the row bytes
  uint32_t bpbLog2 = 0;
  uint32_t conversion = 0;
  uint32_t endian = 0;
  uint32_t offX = 0;  // blocks
  uint32_t offY = 0;
  uint32_t sliceBytes = 0;  // the stride between a cube's faces
};

inline constexpr uint32_t kMaxStorageViews = 6;

struct Texture {
  Image image;
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t width = 0;  // guest size; a scaled texture's host size
  uint32_t height = 0;
  uint32_t base = 0;
  uint32_t length = 0;
  uint64_t writeSequence = 0;             // the guard's when it was last loaded
  uint64_t stampedPages = UINT64_MAX;     // the guard's stamped-page count when last looked at
  uint8_t loaded = 0;
  uint8_t cube = 0;
  uint8_t volume = 0;
  uint32_t layers = 1;
  uint32_t depth = 1;
  uint32_t mipLevels = 1;  // with the base
  uint32_t mipAddress = 0;
  uint32_t mipLength = 0;
  uint8_t scaled = 0;
  uint8_t shadowShape = 0;  // 1600x1600 format 22 2D, pitch 1600, no mips
  uint32_t guestWidth = 0;  // a scaled texture's
  uint32_t guestHeight = 0;
  uint64_t identity = 0;
  VkImageView storageViews[kMaxStorageViews] = {};  // R32_UINT, one a layer; compute-stored only
  uint32_t storageViewCount = 0;
  std::unordered_map<uint32_t, VkImageView> views;  // by 12-bit swizzle
  PooledDepth* lentDepth = nullptr;
  std::shared_ptr<PooledDepth> lentDepthOwner;
  UntileParams untile;  // a direct texture's
  std::vector<uint64_t> pageHashes;  // of its last load, base pages then mip pages
  uint64_t checkedFrame = UINT64_MAX;

  // The view of that swizzle, of the lent depth while there is one.
  VkImageView GetView(uint32_t swizzle);
  // Fills a scaled texture from the scaled-resolve memory.
  void StoreScaled(uint32_t base, uint32_t tiledPitch, uint32_t endian);
  // Gives up a lent depth: the deferred shadow resolves that name the texture forget it, after
  // storing the depth it sampled into its own image unless its contents are being replaced.
  void DropLentDepth(bool replaced = true);
  // Undoes everything that points at the texture, then destroys its views and image.
  void Release();
  // Re-hashes the pages once a frame and reports a change no write explains.
  void Verify(uint64_t stampedPages);
};

// The page hashes of a texture's base range, then its mip range.
void HashPage(const Texture& texture, std::vector<uint64_t>& hashes);

// What LoadTexture tells the slot cache about its answer.
struct TextureSlotRecord {
  Texture* texture = nullptr;  // set only at the end, and never for a scaled texture
  uint32_t base = 0;
  uint32_t length = 0;
  uint32_t mipAddress = 0;
  uint32_t mipLength = 0;
  bool scaledAllowed = false;
  uint64_t identity = 0;
};

// The ranges that want scaled copies, keyed by (identity * 0x9E3779B97F4A7C15) ^ (length | base << 32).
struct ScaledCheck {
  uint32_t base = 0;
  uint32_t length = 0;
  uint64_t identity = 0;
  uint64_t frame = 0;  // the next frame
  uint64_t stampedPages = UINT64_MAX;
  bool current = false;  // SlotsCurrent's last answer
};

struct TextureMaps {
  std::unordered_map<uint64_t, std::unique_ptr<Texture>> byKey;
  std::unordered_map<uint32_t, Texture*> directByBase;  // 2D direct textures
  std::map<uint32_t, Texture*> orderedDirect;           // direct cubes, and 2D with partial fusion
  uint32_t orderedDirectLongest = 0;
  std::map<uint32_t, Texture*> scaledStores;
  uint32_t scaledStoreLongest = 0;
  std::unordered_map<uint64_t, ScaledCheck> scaledChecks;
  uint64_t scaledCheckMisses = 0;
  uint64_t scaledFallbacks = 0;  // misses the pool couldn't serve: the texture stays 1x
  // DirectFormatSupported's answers.
  std::unordered_map<uint32_t, bool> directFormats;
  std::unordered_map<uint32_t, bool> directCubeFormats;
  std::unordered_map<uint64_t, VkSampler> samplers;  // for the run
};
TextureMaps& TheTextures();

// This frame's uploads for the "[hitch]" line: their count, time, bytes (guest bytes staged
// or untiled, host bytes of scaled stores) and how many of them were scaled stores.
struct TextureFrameCosts {
  uint32_t loads = 0;
  double ms = 0;
  uint64_t bytes = 0;
  uint32_t scaled = 0;
};

// The run's counts.
struct TextureCounters {
  uint64_t uploads = 0;
  uint64_t loads = 0;  // uploads that finished
  uint64_t uploadedBytes = 0;
  uint64_t directSlices = 0;
  uint64_t stagedSlices = 0;
  uint64_t mipLevelLayers = 0;
  uint64_t scaledStores = 0;
  uint64_t scaledStoreBytes = 0;
  TextureFrameCosts frame;
};
TextureCounters& TextureCounts();
uint64_t TextureUploadCount();  // since the start
// This frame's costs; the next frame starts at 0.
TextureFrameCosts TakeTextureFrameCosts();

// The cached textures' images, and of them those with an allocation of their own rather than
// a place in a pooled block.
struct CachedTextureMemory {
  uint32_t count = 0;
  uint64_t bytes = 0;
  uint32_t aloneCount = 0;
  uint64_t aloneBytes = 0;
};
CachedTextureMemory CachedTextureBytes();

// The fetch of the DFMNW_LOG_TEXTURE_USE base, kept for the "[texuse]" line.
struct TextureUseNote {
  bool noted = false;
  std::string text;
};
TextureUseNote& TextureUse();
// The note taken (cleared) with its description; false when none was raised since.
bool TakeTextureUseNote(std::string& description);

// Fetch slot 0-31 of the register file as the fetch dimension samples it: always a usable
// view and sampler, the placeholder of the dimension and the default sampler for a refusal.
VkImageView LoadTexture(uint32_t slot, uint32_t fetchDimension, VkSampler& sampler,
                        TextureSlotRecord* record = nullptr);

// Whether the untile shader can store a texture of that format straight into its image.
bool DirectFormatSupported(VkFormat format, bool cube);

// The sampler of a fetch constant's words for a texture of mipCount levels below the base.
VkSampler GetSampler(const uint32_t words[6], uint32_t mipCount);

// A view of an HDR float copy's image in a swizzle, red and blue exchanged for a swapped copy.
VkImageView GetFloatCopyView(const Image& image, ViewCache& views, bool swap, uint32_t swizzle);

// The upload log line of a texture about to be uploaded (the log is logging this frame).
void LogUpload(const Texture& texture, uint32_t guestFormat, bool tiled);

// The scaled check of a range (LoadTexture's, and the slot cache's recheck): whether a scaled
// copy serves it now, asking the scaled-resolve memory again when the guard stamped pages.
bool ScaledCopyCurrent(uint64_t identity, uint32_t base, uint32_t length, uint64_t nextFrame);

}  // namespace gpu::renderer
