/*
 * Answers a draw's texture fetches from remembered lookups, so that with verification off
 * LoadTexture runs only when something the answer rests on may have changed. GetTextureSlot tries
 * the slot's own entry, then on a miss the entry its fetch constant hashes to, and last the full
 * lookup, whose result refills both. CheckSlotEntry judges an entry against the inputs gathered
 * for this lookup and may bring its stamped-page count up to date. The entries, the epoch and the
 * counters live in one cache built on first use, and moving its epoch drops every entry at once.
 */
#include "gpu/renderer/texture_slots.h"

#include <cstdio>
#include <cstring>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kCpVerifyLines = 50;

bool SameWords(const uint32_t a[6], const uint32_t b[6]) { return std::memcmp(a, b, 6 * sizeof(uint32_t)) == 0; }

// Bits 1 to 12 of the fourth word, four selectors of three bits with red lowest: 0xD10 gives
// 0x688, which is selectors 0, 1, 2, 3.
uint32_t Swizzle(const uint32_t words[6]) { return (words[3] >> 1) & 0xFFF; }

// The view a hit answers: a texture sampling a lent depth asks for the view of its swizzle,
// since the lent image changes under the entry.
VkImageView HitView(const TextureSlotEntry& entry) {
  return entry.texture->lentDepth != nullptr ? entry.texture->GetView(Swizzle(entry.words)) : entry.view;
}

void Fill(TextureSlotEntry& entry, const SlotCheckInputs& now, const TextureSlotRecord& record, VkImageView view,
          VkSampler sampler) {
  std::memcpy(entry.words, now.words, sizeof entry.words);
  entry.epoch = now.epoch;
  entry.kind = static_cast<uint8_t>(now.kind);
  entry.scaledAllowed = record.scaledAllowed ? 1 : 0;
  entry.scaledState = now.scaledState ? 1 : 0;
  // The count read before the lookup, not after it: a page stamped during the load then leaves the
  // entry behind the guard's count, and the next check looks again.
  entry.stampedPages = now.stampedPages;
  entry.texture = record.texture;
  entry.view = view;
  entry.sampler = sampler;
  entry.base = record.base;
  entry.length = record.length;
  entry.mipAddress = record.mipAddress;
  entry.mipLength = record.mipLength;
  entry.identity = record.identity;
}

// The hit path with the cache verify on: a full lookup anyway, compared with the entry.
VkImageView VerifyHit(TextureSlotCache& cache, TextureSlotEntry& entry, TextureSlotEntry& second, uint32_t slot,
                      uint32_t kind, const SlotCheckInputs& now, VkSampler& sampler) {
  const VkImageView cachedView = HitView(entry);
  // A hit leaves the entry's count equal to the one this lookup read, so the texture gets that
  // same count before the full lookup.
  entry.texture->stampedPages = entry.stampedPages;
  const uint64_t uploadsBefore = TextureCounts().uploads;
  TextureSlotRecord record;
  const VkImageView view = LoadTexture(slot, kind, sampler, &record);
  bool reloaded = false;
  if (TextureCounts().uploads != uploadsBefore) {
    // An upload with the count unmoved means the hit would have served old contents. If the count
    // moved, a write came in between, and the reload alone is no mismatch.
    if (guard::StampedPageCount() == now.stampedPages) reloaded = true;
    else ++cache.counts.verifyReloads;
  }
  if (view == cachedView && sampler == entry.sampler && record.texture == entry.texture && !reloaded) return view;
  // The counter runs on past the limit; only the printing stops.
  if (++cache.counts.verifyMismatches <= kCpVerifyLines) {
    const uint32_t* w = now.words;
    std::fprintf(stderr,
                 "[cpverify] texture slot %u dim %u: cached view %p sampler %p texture %p, full lookup %p %p %p%s "
                 "(fetch %08X %08X %08X %08X %08X %08X, epoch %llu, entry epoch %llu, scaled %d/%d)\n",
                 slot, kind, static_cast<void*>(cachedView), static_cast<void*>(entry.sampler),
                 static_cast<void*>(entry.texture), static_cast<void*>(view), static_cast<void*>(sampler),
                 static_cast<void*>(record.texture), reloaded ? ", reloaded" : "", w[0], w[1], w[2], w[3], w[4], w[5],
                 static_cast<unsigned long long>(now.stampedPages), static_cast<unsigned long long>(entry.stampedPages),
                 entry.scaledAllowed, now.scaledState ? 1 : 0);
  }
  // Epoch 0 matches no lookup, so neither level can repeat the wrong answer and the next fetch
  // refills both.
  entry.epoch = 0;
  second.epoch = 0;
  return view;
}

}  // namespace

TextureSlotCache& TheTextureSlots() {
  static TextureSlotCache cache = [] {
    TextureSlotCache c;
    const Options& o = RendererOptions();
    ConfigureTextureSlots(c, o.textureSlotCache, o.textureSlotCacheVerify, o.textureVerify);
    return c;
  }();
  return cache;
}

// Ninety hits and ten full lookups, two of them without a texture, give 100 lookups, 90 kept, 8
// stale and 2 not keepable. keptAfterWrite and keptByHash are parts of kept and may overlap.
TextureSlotCacheCounts TextureSlotCacheCounters() {
  const TextureSlotCounters& c = TheTextureSlots().counts;
  TextureSlotCacheCounts f;
  f.lookups = c.hits + c.fullLookups;
  f.kept = c.hits;
  f.keptAfterWrite = c.recheckedHits;
  f.keptByHash = c.secondLevelHits;
  f.stale = c.fullLookups - c.noTexture;
  f.notKeepable = c.noTexture;
  f.mismatches = c.verifyMismatches;
  f.raced = c.verifyReloads;
  return f;
}

void ConfigureTextureSlots(TextureSlotCache& cache, bool enabled, bool verify, bool textureVerify) {
  cache.enabled = enabled;
  cache.verify = verify;
  cache.textureVerify = textureVerify;
}

uint32_t SecondLevelIndex(const uint32_t w[6], uint32_t kind) {
  const uint64_t a = w[0] | uint64_t{w[1]} << 32;
  const uint64_t b = w[2] | uint64_t{w[3]} << 32;
  const uint64_t c = w[4] | uint64_t{w[5]} << 32;
  const uint64_t h = c * 0x165667B19E3779F9ull ^ kind ^ b * 0xC2B2AE3D27D4EB4Full ^ a * 0x9E3779B97F4A7C15ull;
  // The top ten bits of the product, 0 to 1023, so the shift must change with kSecondLevelEntries.
  // Constants that share an index are harmless: the check compares all six words and the kind, and
  // the later fill replaces the earlier.
  return static_cast<uint32_t>((h * 0x9E3779B97F4A7C15ull) >> 54);
}

SlotCheck CheckSlotEntry(TextureSlotEntry& entry, const SlotCheckInputs& now) {
  // The epoch is compared before entry.texture is followed, because an older entry may point at a
  // texture the frame end has dropped. The scaled state counts only for a texture that may use
  // scaled memory.
  if (entry.epoch != now.epoch || entry.kind != now.kind || !SameWords(entry.words, now.words) ||
      (entry.scaledAllowed != 0 && (entry.scaledState != 0) != now.scaledState))
    return SlotCheck::Miss;
  if (now.stampedPages == entry.stampedPages) return SlotCheck::Hit;
  if (now.scaledState && entry.scaledAllowed != 0 &&
      ScaledCopyCurrent(entry.identity, entry.base, entry.length, TheRenderer().frame + 1))
    return SlotCheck::Recheck;
  Texture* t = entry.texture;
  // Another entry of the same texture may already have confirmed it at this count; then the write
  // queries are skipped.
  if (now.stampedPages != t->stampedPages) {
    if (t->loaded == 0 || guard::LastWrite(t->base, t->length) > t->writeSequence ||
        (t->mipLength != 0 && guard::LastWrite(t->mipAddress, t->mipLength) > t->writeSequence))
      return SlotCheck::Recheck;
  }
  // Writes elsewhere moved the count, but none since the load touched this texture. Storing the
  // new count in both places lets later checks at that count stop early: an entry filled at 100
  // and confirmed at 105 is a plain hit until the count leaves 105.
  t->stampedPages = now.stampedPages;
  entry.stampedPages = now.stampedPages;
  ++TheTextureSlots().counts.recheckedHits;
  return SlotCheck::Hit;
}

bool TextureScaledState() { return TheTextureSlots().drawScaled && ScaledMemoryAvailable(); }

VkImageView GetTextureSlot(uint32_t slot, uint32_t kind, VkSampler& sampler) {
  TextureSlotCache& cache = TheTextureSlots();
  if (!cache.enabled) return LoadTexture(slot, kind, sampler);
  // Six registers a slot, so slot 5 starts 30 registers in. The pointer goes straight to the
  // register file; only Fill copies the words.
  const uint32_t* words = &TheRenderer().registers->values[kTextureFetchRegister + 6 * slot];
  const uint64_t stamped = guard::StampedPageCount();
  // Neither index is checked here: kind must be below kSlotKinds and slot below kSlotsPerKind.
  TextureSlotEntry& entry = cache.slots[kind][slot];
  // The common answer inline: the entry's own constant, no page stamped since it was filled,
  // no scaled copy in question and nothing to verify.
  if (entry.epoch == cache.epoch && entry.stampedPages == stamped && entry.kind == kind && entry.scaledAllowed == 0 &&
      SameWords(entry.words, words) && !cache.verify && !cache.textureVerify) {
    ++cache.counts.hits;
    sampler = entry.sampler;
    return HitView(entry);
  }
  SlotCheckInputs now;
  now.epoch = cache.epoch;
  now.kind = kind;
  now.words = words;
  now.scaledState = TextureScaledState();
  now.stampedPages = stamped;
  SlotCheck check = CheckSlotEntry(entry, now);
  // The second level only on a miss: a slot hit costs no hash.
  TextureSlotEntry* second = nullptr;
  // A recheck skips the second level: the constant already matched, and it is the texture's
  // contents that need the full lookup.
  if (check == SlotCheck::Miss) {
    second = &cache.secondLevel[SecondLevelIndex(now.words, kind)];
    if (CheckSlotEntry(*second, now) == SlotCheck::Hit) {
      // Copied into the slot, so the next fetch of the same constant there needs no hash.
      entry = *second;
      ++cache.counts.secondLevelHits;
      check = SlotCheck::Hit;
    }
  }
  if (check == SlotCheck::Hit) {
    ++cache.counts.hits;
    if (cache.textureVerify) entry.texture->Verify(now.stampedPages);
    if (cache.verify) {
      if (second == nullptr) second = &cache.secondLevel[SecondLevelIndex(now.words, kind)];
      return VerifyHit(cache, entry, *second, slot, kind, now, sampler);
    }
    sampler = entry.sampler;
    return HitView(entry);
  }
  // Still null after a recheck, which came here without hashing.
  if (second == nullptr) second = &cache.secondLevel[SecondLevelIndex(now.words, kind)];
  ++cache.counts.fullLookups;
  TextureSlotRecord record;
  const VkImageView view = LoadTexture(slot, kind, sampler, &record);
  if (record.texture == nullptr) {
    ++cache.counts.noTexture;
    // With no texture there is nothing to check later, so the slot's entry is made invalid and the
    // next fetch does the full lookup again.
    entry.epoch = 0;
    return view;
  }
  Fill(entry, now, record, view, sampler);
  *second = entry;
  return view;
}

// Entries are not cleared; they fail the epoch comparison and are overwritten as their slots are
// used.
void AdvanceTextureSlotEpoch() {
  TextureSlotCache& cache = TheTextureSlots();
  // 0 marks an entry never valid; the epoch skips it when it wraps.
  if (++cache.epoch == 0) cache.epoch = 1;
}

void CheckTextureSlotSettings(uint64_t settingsChangeCount) {
  TextureSlotCache& cache = TheTextureSlots();
  if (!cache.enabled || settingsChangeCount == cache.settingsChangeCount) return;
  cache.settingsChangeCount = settingsChangeCount;
  AdvanceTextureSlotEpoch();
}

}  // namespace gpu::renderer
