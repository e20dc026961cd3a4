/*
 * Finds or makes the cached texture for a fetch slot and hands back an image view and a sampler.
 * LoadTexture decodes the slot's registers, falls back to a white placeholder for what it cannot
 * serve, looks the texture up by key, and uploads again only when it is not loaded or its guest
 * memory was written since. ScaledCopyCurrent decides whether a scaled copy is used instead of the
 * plain one. Both work on the maps behind TheTextures, and the counters are drained by the frame
 * through TakeTextureFrameCosts.
 */
#include "gpu/renderer/texture.h"

#include <fmt/format.h>

#include <utility>

#include "gpu/guard/guard.h"
#include "gpu/options.h"
#include "gpu/register_file.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/resolve_textures.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer/texture_verify.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

const char* DimensionName(uint32_t dimension) {
  constexpr const char* kNames[4] = {"1D", "2D", "3D", "cube"};
  return kNames[dimension & 3];
}

const char* FetchName(uint32_t fetchDimension) {
  return fetchDimension == kFetch3D ? "3D" : fetchDimension == kFetchCube ? "cube" : "2D";
}

// 1D and 2D textures both pass for a fetch that is neither 3D nor cube, while a 3D or cube fetch
// needs exactly its own kind.
bool DimensionFits(uint32_t fetchDimension, uint32_t dimension) {
  if (fetchDimension == kFetch3D) return dimension == kDimension3D;
  if (fetchDimension == kFetchCube) return dimension == kDimensionCube;
  return dimension != kDimension3D && dimension != kDimensionCube;
}

uint64_t ShaderKey(const Shader* shader) { return shader != nullptr ? shader->key : 0; }

// An upload's time goes to this frame's costs whichever way the upload ends.
struct UploadTimer {
  double& ms;
  int64_t start = NowNs();
  ~UploadTimer() { AddMsSince(ms, start); }
};

}  // namespace

TextureMaps& TheTextures() {
  static TextureMaps maps;
  return maps;
}

TextureCounters& TextureCounts() {
  static TextureCounters counters;
  return counters;
}

uint64_t TextureUploadCount() { return TextureCounts().uploads; }

// Returns the costs gathered since the last call and resets them in the same step; running totals
// such as uploads are kept.
TextureFrameCosts TakeTextureFrameCosts() { return std::exchange(TextureCounts().frame, {}); }

CachedTextureMemory CachedTextureBytes() {
  CachedTextureMemory memory;
  for (const auto& [key, texture] : TheTextures().byKey) {
    const Image& image = texture->image;
    ++memory.count;
    memory.bytes += image.size;
    // The alone figures are a subset of the totals: images of 4, 6 and 10 MiB with only the last
    // alone give count 3 and 20 MiB, aloneCount 1 and 10 MiB.
    if (!image.Alone()) continue;
    ++memory.aloneCount;
    memory.aloneBytes += image.size;
  }
  return memory;
}

TextureUseNote& TextureUse() {
  static TextureUseNote note;
  return note;
}

// Hands a note out once. A later load of the logged address overwrites an unread note, so the
// caller gets the latest; description is left alone when there is none.
bool TakeTextureUseNote(std::string& description) {
  TextureUseNote& note = TextureUse();
  if (!note.noted) return false;
  description = note.text;
  note.noted = false;
  return true;
}

VkImageView LoadTexture(uint32_t slot, uint32_t fetchDimension, VkSampler& sampler, TextureSlotRecord* record) {
  Renderer& r = TheRenderer();
  const Options& o = RendererOptions();
  // 1.
  uint32_t words[6];
  for (uint32_t i = 0; i < 6; ++i) words[i] = r.registers->values[kTextureFetchRegister + 6 * slot + i];
  const Placeholders& p = ThePlaceholders();
  const VkImageView placeholder =
      fetchDimension == kFetch3D ? p.white3d.view : fetchDimension == kFetchCube ? p.whiteCube.view : p.white2d.view;
  // Set ahead of the early returns, so the placeholders returned before GetSampler come with the
  // default sampler.
  sampler = r.defaultSampler;
  const FetchFields f = ReadFetchFields(words);
  // 2.
  if (f.type != 2) return placeholder;
  // 3.
  if (!DimensionFits(fetchDimension, f.dimension)) {
    const uint64_t vs = ShaderKey(Shaders().currentVertex), ps = ShaderKey(Shaders().currentPixel);
    // Slot, fetch and texture dimension get separate bit fields: 2, 1 and 3 give 128 + 8 + 3 =
    // 0x8B, then 0x208B with the marker bit. Doubling ps keeps two equal shader keys from
    // cancelling out and makes swapped keys differ.
    const uint64_t key = ((uint64_t{slot} * 64 + fetchDimension * 8 + f.dimension) | 0x2000) ^ vs ^ (ps * 2);
    WarnOnce(key,
             "a %s texture (format %u, base %08X) sampled by a %s fetch from slot %u by vs_%016llx ps_%016llx: a "
             "white placeholder",
             DimensionName(f.dimension), f.format, f.base, FetchName(fetchDimension), slot,
             static_cast<unsigned long long>(vs), static_cast<unsigned long long>(ps));
    return placeholder;
  }
  // 4.
  if (!FormatServed(f.format)) {
    WarnOnce(f.format | 0x3000, "texture format %u not implemented", f.format);
    return placeholder;
  }
  if (f.base == 0) {
    WarnOnce(0x2100, "texture without a base level (mips only)");
    return placeholder;
  }
  // 5-8.
  const TextureLayout t = LayOutTexture(f, fetchDimension, r.mipmaps);
  if (!TextureFitsDevice(f, t, fetchDimension)) return placeholder;
  // 9.
  if (o.logTextureUse != 0 && f.base == o.logTextureUse) {
    TextureUseNote& use = TextureUse();
    use.noted = true;
    use.text = fmt::format("slot {} dim {} fetch {:08X} {:08X} {:08X} {:08X} {:08X} {:08X}", slot, fetchDimension,
                           words[0], words[1], words[2], words[3], words[4], words[5]);
  }
  // 10, 11.
  const bool scaledAllowed = ScaledCopyAllowed(f, t, fetchDimension);
  const uint64_t identity = scaledAllowed ? TextureIdentity(f, t) : 0;
  // The order of the tests matters: ScaledCopyCurrent records a check in the maps, so it runs only
  // for a texture that may be scaled while scaling is on.
  const bool scaledCopy =
      scaledAllowed && TextureScaledState() && ScaledCopyCurrent(identity, f.base, t.length, r.frame + 1);
  // 12.
  sampler = GetSampler(words, t.mipCount);
  // The texture pointer starts null and is filled in only when a plain copy is current or has just
  // loaded. Scaled copies and failed uploads leave it null.
  if (record != nullptr) *record = {nullptr, f.base, t.length, f.mipAddress, t.mipLength, scaledAllowed, identity};
  // 13, 14.
  TextureMaps& maps = TheTextures();
  // A new key gets a null entry here, filled just below. scaledCopy is part of the key, so the
  // scaled and plain copies of one texture are separate entries.
  std::unique_ptr<Texture>& entry = maps.byKey[TextureKey(f, t, scaledCopy)];
  if (entry == nullptr) {
    entry = std::make_unique<Texture>();
    MakeTextureImage(*entry, f, t, fetchDimension, scaledCopy);
  }
  Texture& texture = *entry;
  // 15.
  const uint64_t stamped = guard::StampedPageCount();
  // Saved before the overwrite, because the shortcut below compares the old count with the new
  // one.
  const uint64_t lastLooked = texture.stampedPages;
  texture.stampedPages = stamped;
  bool current = false;
  if (texture.loaded) {
    // With this bit set, an unchanged stamped-page count since the last look is enough to call the
    // texture current. Otherwise neither the base range nor the mips, if there are any, may have
    // been written since writeSequence.
    if ((ReadCpOpt() & 4u) != 0 && lastLooked == stamped)
      current = true;
    else
      current = !guard::WrittenSince(texture.base, texture.length, texture.writeSequence) &&
                (texture.mipLength == 0 ||
                 !guard::WrittenSince(texture.mipAddress, texture.mipLength, texture.writeSequence));
  }
  if (current) {
    if (o.textureVerify) texture.Verify(stamped);
    if (record != nullptr && !texture.scaled) record->texture = &texture;
    return texture.GetView(f.swizzle);
  }
  // 16.1, 16.2.
  TextureCounters& counts = TextureCounts();
  const UploadTimer timer{counts.frame.ms};
  // Deferred resolves in these ranges run before the sequence number is taken and the texels are
  // fetched, so the upload works from their outcome.
  if (texture.length != 0) RunDeferredShadowResolvesIn(texture.base, texture.length);
  if (texture.mipLength != 0) RunDeferredShadowResolvesIn(texture.mipAddress, texture.mipLength);
  if (texture.lentDepth != nullptr) texture.DropLentDepth();
  // 16.3.
  if (UploadLog* log = TheUploadLog(); log != nullptr && log->logging) LogUpload(texture, f.format, f.tiled);
  // 16.4.
  if (texture.length != 0) guard::RefreshSubpages(texture.base, texture.length);
  if (texture.mipLength != 0) guard::RefreshSubpages(texture.mipAddress, texture.mipLength);
  // 16.5.
  texture.writeSequence = guard::WriteSequence();
  // The sequence number is taken before the copy, so a write that lands during the copy counts as
  // newer and brings another upload. Taken afterwards, it would hide that write. uploads counts
  // scaled and plain uploads alike, loads further down only plain ones that succeeded.
  ++counts.uploads;
  ++counts.frame.loads;
  // 16.6.
  if (texture.scaled) {
    // A scaled copy is filled from the base range alone and skips the byte counts, GuardRange and
    // the page hashes of the plain path.
    texture.StoreScaled(texture.base, texture.untile.pitch, texture.untile.endian);
    texture.loaded = 1;
    guard::WatchRange(texture.base, texture.length);
    return texture.GetView(f.swizzle);
  }
  // 16.7.
  counts.uploadedBytes += uint64_t{texture.length} + texture.mipLength;
  counts.frame.bytes += uint64_t{texture.length} + texture.mipLength;
  WatchRange(texture.base, texture.length);
  WatchRange(texture.mipAddress, texture.mipLength);
  // Leaves before loaded is set and before guard::WatchRange is called on the ranges.
  if (!CopyTextureSlices(texture, f, t)) return placeholder;
  // 16.8.
  texture.loaded = 1;
  guard::WatchRange(texture.base, texture.length);
  GuardRange(texture.base, texture.length, false, "texture", 1);
  if (texture.mipLength != 0) {
    guard::WatchRange(texture.mipAddress, texture.mipLength);
    GuardRange(texture.mipAddress, texture.mipLength, false, "texture mips", 1);
  }
  if (o.textureVerify) HashTexturePagesAtLoad(texture);
  ++counts.loads;
  if (record != nullptr) record->texture = &texture;
  return texture.GetView(f.swizzle);
}

bool ScaledCopyCurrent(uint64_t identity, uint32_t base, uint32_t length, uint64_t nextFrame) {
  TextureMaps& maps = TheTextures();
  // The last term holds base in the upper half and length in the lower: base 0x1000 and length
  // 0x200 give 0x0000100000000200. The odd multiplier spreads identity over all 64 bits before the
  // xor.
  ScaledCheck& check = maps.scaledChecks[(identity * 0x9E3779B97F4A7C15ull) ^ (length | uint64_t{base} << 32)];
  check.base = base;
  check.length = length;
  check.identity = identity;
  // Refreshed on every call, also when the stored answer is reused.
  check.frame = nextFrame;
  const uint64_t stamped = guard::StampedPageCount();
  // The stored answer holds until the stamped-page count moves. The count is read before
  // SlotsCurrent runs, so a page stamped meanwhile forces a new check next time. Both counters
  // grow only on such re-checks, not on reused answers.
  if (check.stampedPages != stamped) {
    check.stampedPages = stamped;
    check.current = SlotsCurrent(base, length, identity);
    ++maps.scaledCheckMisses;
    if (!check.current) ++maps.scaledFallbacks;
  }
  return check.current;
}

}  // namespace gpu::renderer
