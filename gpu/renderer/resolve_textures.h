#pragma once
// Resolves into cached textures: a resolve whose destination a loaded texture samples can store
// the same texels into that texture's image (a fused store), so the texture stays current
// instead of being untiled again from guest memory. This chooses the texture (a 1x direct one,
// whole or part of it, and for a scaled resolve a scaled one), says why none was taken, fills
// the push constants and bindings 4 and 5, tells the upload log, and after the resolve's write
// record marks the texture current. "dfmnw-cp" only.
//
// Every reason text is one of the literals below; the upload log and the dirty-page text
// print them as they stand.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/renderer/options.h"

namespace gpu::renderer {

struct Texture;
struct ResolvePush;

namespace fuse_reason {
inline constexpr const char* kOff = "off";
inline constexpr const char* kScaledResolve = "scaled resolve";
inline constexpr const char* kNot32Bit = "not 32-bit";
inline constexpr const char* kNoDirectTexture = "no direct texture there";
inline constexpr const char* kNotLoaded = "texture not loaded";
inline constexpr const char* kLayout = "texture layout";
inline constexpr const char* kPitchDiffers = "pitch differs";
inline constexpr const char* kOffset = "texture offset";
inline constexpr const char* kBeyondRange = "texture beyond the resolve's range";
inline constexpr const char* kWrittenSinceLoad = "texture written since its load";
inline constexpr const char* kNotWholeTiles = "not whole tiles into the texture";
inline constexpr const char* kPartialOff = "partial fusion off";
inline constexpr const char* kBeyondColumns = "beyond the texture's columns";
inline constexpr const char* kBeyondFace = "beyond the face";
inline constexpr const char* kBeyondTexture = "beyond the texture";
inline constexpr const char* kNoScaledTexture = "no scaled texture there";
inline constexpr const char* kFreshSlots = "fresh slots";
inline constexpr const char* kPagesNotCurrent = "texture's pages not all current";
inline constexpr const char* kWrittenOutside = "texture written outside it meanwhile";
}  // namespace fuse_reason

// The direct texture with exactly that guest base, or null.
Texture* FindDirectTexture(uint32_t base);
// Why a direct texture can't take a whole store at that destination pitch; null when it can
// as far as its own state goes.
const char* WhyNotFused(const Texture& texture, uint32_t pitch);

// What the choice needs of the resolve.
struct ResolveTextureInput {
  uint32_t destination = 0;  // physical base
  uint32_t start = 0;        // the guest range
  uint32_t length = 0;
  uint32_t pitch = 0;  // the destination's, aligned to 32
  uint32_t bppLog2 = 0;
  int32_t right = 0;  // the rectangle's right edge
  bool scaledWrite = false;
  bool freshSlots = false;    // the slot step filled fresh slots
  bool scaleMatches = false;  // the target's scale is the scaled memory's
};

struct ResolveTextureChoice {
  Texture* direct = nullptr;
  bool partial = false;  // into part of the texture (texX, texY, face)
  uint32_t face = 0;
  uint32_t texX = 0;
  uint32_t texY = 0;
  const char* directReason = nullptr;  // null when a direct texture was chosen
  const Texture* examined = nullptr;   // the direct candidate the reason is about
  Texture* scaled = nullptr;
  int32_t hostX = 0;
  int32_t hostY = 0;
  bool alone = false;  // into the scaled texture instead of the pool
  const char* scaledReason = nullptr;
  // The stamp step's answers.
  bool writtenOutside = false;
  bool scaledCurrent = false;
};

ResolveTextureChoice ChooseResolveTextures(const ResolveTextureInput& in, const Options& options);

// The chosen textures' push constants, the views of bindings 4 and 5 (left as they are when
// none) and the once-only lines.
void ApplyResolveTextures(const ResolveTextureChoice& choice, uint32_t destination, ResolvePush& push,
                          VkImageView& direct, VkImageView& scaled);

// The upload log's record of the destination and, in a logged frame, its counters and line.
struct ResolveLogFacts {
  uint64_t frame = 0;
  uint32_t destination = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  uint32_t pitch = 0;
  bool depth = false;
  bool scaledWrite = false;
};
std::string ResolveDestLine(const ResolveLogFacts& facts, const ResolveTextureChoice& choice);
void LogResolveDest(const ResolveLogFacts& facts, const ResolveTextureChoice& choice);

// After the resolve's write record (stamp S): the chosen textures become current as of S
// unless they were written outside the resolve meanwhile.
void StampResolvedTextures(ResolveTextureChoice& choice, uint64_t stamp, uint32_t start, uint32_t length,
                           uint64_t frame, uint32_t destination);

// Scaled textures that became current through a resolve, since the start.
uint64_t& ScaledTexturesMadeCurrent();

}  // namespace gpu::renderer
