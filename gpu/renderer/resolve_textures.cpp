/*
 * Finds cached textures that a resolve can write straight into and carries that decision through
 * the rest of the resolve. ChooseResolveTextures searches the maps of TheTextures, tests each
 * candidate's layout, placement and write stamp, and returns one ResolveTextureChoice.
 * ApplyResolveTextures turns that choice into push constants and views, and LogResolveDest turns
 * it into a note and a line. StampResolvedTextures comes last: it asks the guard whether the
 * textures were written meanwhile, moves their stamps, and corrects the log's note and count where
 * a fused store didn't last.
 */
#include "gpu/renderer/resolve_textures.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "gpu/guard/guard.h"
#include "gpu/renderer/dirty_pages.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_log.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

namespace why = fuse_reason;

// Tiled 32-bit textures: a block is a texel.
uint32_t TexelPitch(const Texture& t) { return t.untile.pitch; }

// True when [start, start + length) lies in [from, to). Equal ends count as inside, so a range
// that fills the other exactly passes.
bool RangeInside(uint32_t start, uint32_t length, uint32_t from, uint32_t to) {
  return start >= from && start + length <= to;
}

// Where the destination lies in a texture: the face, its range and the offset into it.
struct Placement {
  // Stays 0 for anything but a cube, so it can index storageViews in either case.
  uint32_t face = 0;
  uint32_t faceStart = 0;
  uint32_t faceEnd = 0;
  // In bytes from faceStart. One tile is 4096 bytes, 32x32 texels of 4 bytes, which is why the
  // callers refuse an offset that isn't a multiple of 4096.
  uint32_t offset = 0;
  // Counted in tiles, not texels: the callers multiply by 32 to get texel positions.
  uint32_t tileColumn = 0;
  uint32_t tileRow = 0;
};

// Assumes destination >= t.base, which WalkCandidates ensures; below it the unsigned subtraction
// would wrap. Example: offset 0x5000 into a texture of pitch 128 is tile 5, with 4 tiles to a row,
// so tileRow 1 and tileColumn 1, and the store begins at texel 32,32.
Placement PlaceIn(const Texture& t, uint32_t destination, bool cube) {
  Placement p;
  const uint32_t end = t.base + t.length;
  // A slice size of 0 would divide by zero, so such a cube is treated as one undivided range.
  if (cube && t.untile.sliceBytes != 0) {
    p.face = (destination - t.base) / t.untile.sliceBytes;
    p.faceStart = t.base + p.face * t.untile.sliceBytes;
    // The last face ends with the texture even if a whole slice would reach further.
    p.faceEnd = std::min(p.faceStart + t.untile.sliceBytes, end);
  } else {
    p.faceStart = t.base;
    p.faceEnd = end;
  }
  p.offset = destination - p.faceStart;
  // A pitch below 32 would give 0 tiles in a row and a division by zero below.
  const uint32_t tilesPerRow = std::max(1u, TexelPitch(t) / 32);
  p.tileRow = (p.offset / 4096) / tilesPerRow;
  p.tileColumn = (p.offset / 4096) % tilesPerRow;
  return p;
}

// The candidates of a partial store: textures at or below the destination, the nearest first,
// while the destination lies within the longest texture's reach; those whose base level
// doesn't hold the destination are skipped.
template <typename Test>
void WalkCandidates(const std::map<uint32_t, Texture*>& textures, uint32_t longest, uint32_t destination, Test test) {
  // upper_bound gives the first base above the destination, so one step back reaches the nearest
  // texture at or below it, including one that starts exactly there.
  auto it = textures.upper_bound(destination);
  while (it != textures.begin()) {
    --it;
    // Bases only get lower from here, so once the distance reaches the longest length no further
    // texture can reach the destination.
    if (destination - it->first >= longest) break;
    Texture& t = *it->second;
    // This texture is too short, but a longer one with a lower base may still hold the
    // destination, so the walk goes on.
    if (destination - t.base >= t.length) continue;
    // The test returns true to see the next candidate and false once it has taken one.
    if (!test(t)) break;
  }
}

// Tries the texture based exactly at the destination first, then textures that merely contain it.
// A reason is set before any search, so that each early return leaves directReason telling why
// nothing was taken.
void ChooseDirect(const ResolveTextureInput& in, const Options& o, ResolveTextureChoice& c) {
  const bool scaledMayFuse = !in.scaledWrite || o.scaledFuse;
  if (!o.resolveToTexture)
    c.directReason = why::kOff;
  else if (!scaledMayFuse)
    c.directReason = why::kScaledResolve;
  else
    c.directReason = in.bppLog2 == 2 ? why::kNoDirectTexture : why::kNot32Bit;
  // bppLog2 is the logarithm of the bytes in a texel, so 2 means 4 bytes. The tile arithmetic of
  // PlaceIn holds only for those.
  if (in.bppLog2 != 2 || !o.resolveToTexture || !scaledMayFuse) return;
  // The whole texture.
  if (Texture* t = FindDirectTexture(in.destination)) {
    // Recorded before the tests, so that the log line can describe the texture even when it is
    // refused.
    c.examined = t;
    const char* reason = WhyNotFused(*t, in.pitch);
    // The test is this way round for a whole store: the texture must lie inside the resolve's
    // range, or the stamp would later vouch for texels the resolve never wrote. The partial search
    // below asks the opposite, that the range lie inside the texture.
    if (reason == nullptr && !RangeInside(t->base, t->length, in.start, in.start + in.length))
      reason = why::kBeyondRange;
    // Asked last, and only of a texture that has passed everything else. A texture already out of
    // date isn't fused.
    if (reason == nullptr && guard::WrittenSince(t->base, t->length, t->writeSequence)) reason = why::kWrittenSinceLoad;
    c.directReason = reason;
    if (reason == nullptr) {
      c.direct = t;
      return;
    }
  }
  // Part of a texture.
  if (!o.fusePartial && !o.directCube) return;
  // From here the reason found for the whole texture stands unless the walk meets a candidate:
  // with none, firstFailure stays null and directReason isn't touched.
  const TextureMaps& maps = TheTextures();
  const char* firstFailure = nullptr;
  const Texture* firstFailed = nullptr;
  const char* placementFailure = nullptr;
  const Texture* placementFailed = nullptr;
  WalkCandidates(maps.orderedDirect, maps.orderedDirectLongest, in.destination, [&](Texture& t) {
    const bool cube = t.cube != 0;
    const Placement p = PlaceIn(t, in.destination, cube);
    // The texture's own state first, then where the store would land in it.
    const char* reason = WhyNotFused(t, in.pitch);
    // Tells a refusal for where the store would land from one for the texture's own state; the
    // first kind is the one preferred for the log.
    bool placement = false;
    const auto fail = [&](const char* why) {
      reason = why;
      placement = true;
    };
    // A face past the layers would index storageViews beyond the texture's views.
    if (reason == nullptr && p.face >= t.layers) fail(why::kLayout);
    if (reason == nullptr && p.offset % 4096 != 0) fail(why::kNotWholeTiles);
    if (reason == nullptr) {
      // At the start of a cube face either option is enough. Anywhere else, and for a texture that
      // isn't a cube, fusePartial has to be on.
      const bool atFaceStart = in.destination == p.faceStart;
      const bool allowed = atFaceStart ? o.fusePartial || (cube && o.directCube) : o.fusePartial;
      if (!allowed) fail(why::kPartialOff);
    }
    // Tiles past the last column continue in the next row of tiles, not to the right. With pitch
    // 128, column 3 and a right edge of 64, 96 + 64 = 160 exceeds 128 and the store is refused. A
    // negative right edge counts as 0, since the cast would make it huge.
    if (reason == nullptr && p.tileColumn * 32 + static_cast<uint32_t>(std::max(in.right, 0)) > TexelPitch(t))
      fail(why::kBeyondColumns);
    // For a cube the range has to stay within one face, because only that face's view is bound.
    if (reason == nullptr && !RangeInside(in.start, in.length, p.faceStart, p.faceEnd))
      fail(cube ? why::kBeyondFace : why::kBeyondTexture);
    // The whole texture is asked about, not just the part to be stored, because a successful store
    // gives the whole texture a new stamp.
    if (reason == nullptr && guard::WrittenSince(t.base, t.length, t.writeSequence)) fail(why::kWrittenSinceLoad);
    if (reason == nullptr) {
      c.direct = &t;
      c.partial = true;
      c.face = p.face;
      // Tiles to texels: column 1, row 2 become 32,64.
      c.texX = p.tileColumn * 32;
      c.texY = p.tileRow * 32;
      // Clears what the attempt at the whole texture may have left, since a direct texture has now
      // been found.
      c.directReason = nullptr;
      c.examined = &t;
      return false;
    }
    // The first failure belongs to the nearest candidate. Later ones don't replace it.
    if (firstFailure == nullptr) {
      firstFailure = reason;
      firstFailed = &t;
    }
    if (placementFailure == nullptr && placement) {
      placementFailure = reason;
      placementFailed = &t;
    }
    return true;
  });
  // A placement failure is the more telling one: that texture was usable in itself, and only the
  // position ruled it out.
  if (c.direct != nullptr || firstFailure == nullptr) return;
  c.directReason = placementFailure != nullptr ? placementFailure : firstFailure;
  c.examined = placementFailure != nullptr ? placementFailed : firstFailed;
}

// The search for a scaled resolve, made whether or not ChooseDirect found a texture. A scale that
// doesn't match leaves the reason at "no scaled texture there", as no candidate is looked at.
void ChooseScaled(const ResolveTextureInput& in, const Options& o, ResolveTextureChoice& c) {
  const bool on = o.scaledFuse && o.resolveToTexture;
  c.scaledReason = !on ? why::kOff : in.freshSlots ? why::kFreshSlots : why::kNoScaledTexture;
  if (!on || in.freshSlots || !in.scaleMatches) return;
  const TextureMaps& maps = TheTextures();
  WalkCandidates(maps.scaledStores, maps.scaledStoreLongest, in.destination, [&](Texture& t) {
    // Passed as not a cube, so the offset counts from the texture's base and ApplyResolveTextures
    // can use view 0.
    const Placement p = PlaceIn(t, in.destination, false);
    const char* reason = nullptr;
    // The opposite of WhyNotFused: here a texture that isn't scaled is the one refused.
    if (t.loaded == 0 || t.image.image == VK_NULL_HANDLE || t.scaled == 0) reason = why::kNotLoaded;
    else if (TexelPitch(t) != in.pitch) reason = why::kPitchDiffers;
    else if (p.offset % 4096 != 0) reason = why::kNotWholeTiles;
    else if (p.tileColumn * 32 + static_cast<uint32_t>(std::max(in.right, 0)) > TexelPitch(t)) reason = why::kBeyondColumns;
    else if (!RangeInside(in.start, in.length, t.base, t.base + t.length)) reason = why::kBeyondTexture;
    else if (guard::WrittenSince(t.base, t.length, t.writeSequence)) reason = why::kWrittenSinceLoad;
    else if (!SlotsCurrent(t.base, t.length, t.identity)) reason = why::kPagesNotCurrent;
    if (reason != nullptr) {
      // Each refusal overwrites the one before, so the reason left at the end is that of the
      // farthest candidate, unlike in ChooseDirect.
      c.scaledReason = reason;
      return true;
    }
    c.scaled = &t;
    c.scaledReason = nullptr;
    // These are guest texels, not host pixels: nothing here multiplies them by the scale.
    c.hostX = static_cast<int32_t>(p.tileColumn * 32);
    c.hostY = static_cast<int32_t>(p.tileRow * 32);
    // The pool may be passed over only when the hold option is on and no other want for the range
    // is found. This texture's identity, base and length go along so that it can be told from the
    // others.
    c.alone = o.scaledHold && !ScaledWantedElsewhere(in.start, in.length, t.base, t.length, t.identity);
    return false;
  });
}

// [from, to) of the texture written since its load stamp.
bool WrittenIn(const Texture& t, uint32_t from, uint32_t to) {
  return to > from && guard::WrittenSince(from, to - from, t.writeSequence);
}

}  // namespace

Texture* FindDirectTexture(uint32_t base) {
  const auto& map = TheTextures().directByBase;
  const auto found = map.find(base);
  return found == map.end() ? nullptr : found->second;
}

// Looks only at the texture's state and the pitch, so both searches of ChooseDirect can use it.
// The order decides which reason is reported when several apply.
const char* WhyNotFused(const Texture& t, uint32_t pitch) {
  // A scaled texture is refused here as well, because its image doesn't have the 1x texels that a
  // direct store writes.
  if (t.loaded == 0 || t.image.image == VK_NULL_HANDLE || t.scaled != 0) return why::kNotLoaded;
  if (t.untile.tiled == 0 || t.volume != 0 || (t.untile.conversion != 0 && t.untile.conversion != 4))
    return why::kLayout;
  if (TexelPitch(t) != pitch) return why::kPitchDiffers;
  // The placement arithmetic starts at the texture's first tile, so a texture beginning inside a
  // tile would receive shifted texels.
  if (t.untile.offX != 0 || t.untile.offY != 0) return why::kOffset;
  return nullptr;
}

// The two choices are independent: a scaled resolve may end up with a direct texture, a scaled
// one, both or neither.
ResolveTextureChoice ChooseResolveTextures(const ResolveTextureInput& in, const Options& options) {
  ResolveTextureChoice choice;
  ChooseDirect(in, options, choice);
  if (in.scaledWrite) ChooseScaled(in, options, choice);
  return choice;
}

// Sets fields only for what was chosen and never clears any, so push has to arrive with texWrite
// and hostWrite in their idle state.
void ApplyResolveTextures(const ResolveTextureChoice& c, uint32_t destination, ResolvePush& push, VkImageView& direct,
                          VkImageView& scaled) {
  if (const Texture* t = c.direct) {
    push.texWrite = 1;
    push.texEndian = t->untile.endian;
    push.texConvert = t->untile.conversion;
    push.texWidth = t->width;
    push.texHeight = t->height;
    push.texX = c.texX;
    push.texY = c.texY;
    // For a whole store, face, texX and texY still have their initial 0, so this is the first view
    // and the store begins at texel 0,0.
    direct = t->storageViews[c.face];
    WarnOnce(0x2400, "resolves store into cached textures too (the first: %ux%u at %08X)", t->width, t->height,
             destination);
    if (c.partial)
      WarnOnce(0x2800, "resolves store into part of cached textures too (the first: %ux%u%s at %08X, texels from %u,%u)",
               t->width, t->height, t->cube != 0 ? " cube" : "", destination, c.texX, c.texY);
  }
  if (const Texture* t = c.scaled) {
    // 1 stores into the texture as well as the pool, 2 into the texture in place of the pool.
    push.hostWrite = c.alone ? 2 : 1;
    push.hostX = c.hostX;
    push.hostY = c.hostY;
    push.hostWidth = t->width;
    push.hostHeight = t->height;
    push.hostEndian = t->untile.endian;
    push.hostConvert = t->untile.conversion;
    scaled = t->storageViews[0];
    WarnOnce(warn_keys::kScaledIntoTextures,
             "scaled resolves store into cached scaled textures too (the first: %ux%u host at %08X, texels from %u,%u)",
             t->width, t->height, destination, c.hostX, c.hostY);
  }
}

std::string ResolveDestLine(const ResolveLogFacts& f, const ResolveTextureChoice& c) {
  // Either the reason for not fusing or, for a partial store, the position. The position starts
  // with a space because the final format puts nothing between "fused" and this text; a whole
  // store leaves it empty.
  std::string placed;
  if (c.direct == nullptr)
    placed = c.directReason != nullptr ? c.directReason : "";
  else if (c.partial)
    placed = c.direct->cube != 0 ? fmt::format(" (face {}, texels from {},{})", c.face, c.texX, c.texY)
                                 : fmt::format(" (texels from {},{})", c.texX, c.texY);
  std::string scaled;
  if (f.scaledWrite)
    scaled = c.scaled != nullptr ? ", scaled: stored into its scaled texture"
                                 : std::string(", scaled: not stored into a scaled texture: ") +
                                       (c.scaledReason != nullptr ? c.scaledReason : "");
  std::string texture;
  if (const Texture* t = c.examined) {
    std::string dirty;
    // The page text is asked for only when the texture is loaded. The set is needed for the call,
    // but its contents aren't used here.
    if (t->loaded != 0) {
      std::set<std::string> reasons;
      LogDirtyPages(dirty, *t, reasons);
    }
    texture = fmt::sprintf(" | texture %08X+%u %ux%u pitch %u%s%s", t->base, t->length, t->width, t->height,
                           TexelPitch(*t), t->loaded != 0 ? " " : "", dirty);
  }
  return fmt::sprintf("[upload] frame %llu resolve dest %08X range %08X+%u rect %ux%u fmt %u pitch %u %s %s%s%s%s\n",
                      static_cast<unsigned long long>(f.frame), f.destination, f.start, f.length, f.width, f.height,
                      f.format, f.pitch, f.depth ? "depth" : "color", c.direct != nullptr ? "fused" : "unfused: ",
                      placed, scaled, texture);
}

// The note is kept whenever there is an upload log, even in frames that aren't logged. Only the
// counters and the printed line depend on logging.
void LogResolveDest(const ResolveLogFacts& f, const ResolveTextureChoice& c) {
  UploadLog* log = TheUploadLog();
  if (log == nullptr) return;
  ResolveDestNote& note = log->resolveDests[f.destination];
  note.frame = f.frame;
  // An unset reason means the destination was fused; an empty string means it wasn't and no reason
  // was given.
  if (c.direct != nullptr)
    note.unfusedReason.reset();
  else
    note.unfusedReason = c.directReason != nullptr ? c.directReason : "";
  if (!log->logging) return;
  ++log->resolves;
  if (c.direct != nullptr) ++log->fusedResolves;
  std::fputs(ResolveDestLine(f, c).c_str(), stderr);
}

// Call it after LogResolveDest, whose note and fused count it may have to correct. A stamp of 0
// moves no texture's stamp.
void StampResolvedTextures(ResolveTextureChoice& c, uint64_t stamp, uint32_t start, uint32_t length, uint64_t frame,
                           uint32_t destination) {
  const uint32_t end = start + length;
  bool synced = false;
  if (Texture* t = c.direct) {
    // Only a partial store leaves texels of the texture that the resolve didn't write.
    if (c.partial) {
      // The guard is synced before it is asked about writes. The flag spares the scaled branch a
      // second sync.
      guard::Sync();
      synced = true;
      // Only the texture's bytes before and after the resolve are asked about, as the resolve's
      // own write would otherwise count. With a texture at [0x10000, 0x18000) and a resolve of
      // [0x12000, 0x14000), these are [0x10000, 0x12000) and [0x14000, 0x18000).
      c.writtenOutside = WrittenIn(*t, t->base, start) || WrittenIn(*t, end, t->base + t->length);
    }
    if (!c.writtenOutside && stamp != 0) {
      t->writeSequence = stamp;
      // The hashes belong to the old stamp, so they go when it moves.
      t->pageHashes.clear();
    }
  }
  if (Texture* t = c.scaled; t != nullptr && stamp != 0) {
    if (!synced) guard::Sync();
    // If the resolve covers the whole texture, both ranges are empty and it becomes current.
    // Otherwise the old stamp stays and scaledCurrent remains false.
    if (!WrittenIn(*t, t->base, start) && !WrittenIn(*t, end, t->base + t->length)) {
      t->writeSequence = stamp;
      c.scaledCurrent = true;
      ++ScaledTexturesMadeCurrent();
    }
  }
  // Only a partial direct store can have set this, so c.direct isn't null in the text below.
  if (!c.writtenOutside) return;
  // Its stamp stays, so texture loading loads it again.
  UploadLog* log = TheUploadLog();
  if (log == nullptr) return;
  log->resolveDests[destination].unfusedReason = fuse_reason::kWrittenOutside;
  if (!log->logging) return;
  // Takes back the count that LogResolveDest made for this fused store.
  --log->fusedResolves;
  std::fputs(fmt::sprintf("[upload] frame %llu resolve dest %08X: stored into %08X, but the texture was written outside "
                          "it meanwhile: loaded again\n",
                          static_cast<unsigned long long>(frame), destination, c.direct->base)
                 .c_str(),
             stderr);
}

// Returned by reference because StampResolvedTextures increments it and ScaledResolveCounters
// reads it.
uint64_t& ScaledTexturesMadeCurrent() {
  static uint64_t count = 0;
  return count;
}

}  // namespace gpu::renderer
