// The texture-slot cache's rules without a device: the second-level index and the page hash
// against values worked out on their own, the entry check's cases, and what a release leaves
// in the texture maps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_release.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/texture_verify.h"

namespace gpu::renderer {
namespace {

TEST(TextureSlots, SecondLevelIndexFoldsTheSixWordsAndTheKind) {
  struct Case {
    uint32_t words[6];
    uint32_t kind, index;
  };
  // The first two rows share their words and differ in kind alone, 0 against 2, yet land at 455
  // and 213; the last two do the same with all-zero words, so the kind must take part in the
  // index.
  const Case cases[] = {
      {{0x80000002, 0x00100006, 0x00FF00FF, 0x00000D10, 0, 0x00000200}, 0, 455},
      {{0x80000002, 0x00100006, 0x00FF00FF, 0x00000D10, 0, 0x00000200}, 2, 213},
      {{0, 0, 0, 0, 0, 0}, 0, 0},
      {{0, 0, 0, 0, 0, 0}, 1, 632},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondLevelIndex(c.words, c.kind), c.index);
}

// Page bytes (i * 7 + 3) & 0xFF; the expected hashes were worked out apart from this code.
std::vector<uint8_t> PageBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The cast keeps the low eight bits, and since 7 is odd the pattern repeats every 256 bytes.
  // Byte 4096 is therefore 3 again, the same as byte 0, which the two-page case below relies on.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(TextureSlots, PageHashesOfWholeBlocksAndTheirRest) {
  const std::vector<uint8_t> bytes = PageBytes(4096);
  EXPECT_EQ(HashPageBytes(bytes.data(), 4096), 0x4C3CBB8D00A542F6ull);
  EXPECT_EQ(HashPageBytes(bytes.data(), 45), 0x02660F799AB8C6D3ull);
  // One byte: a = 1 xor the byte, times the FNV prime, xor m of the initial lanes.
  const uint8_t one = 3;
  // Worked through: 1 xor 3 is 2, times the prime is 0x20000000366, and the xor with the lanes
  // gives 0x0003020200010366.
  EXPECT_EQ(HashPageBytes(&one, 1), ((1ull ^ 3) * 0x100000001B3ull) ^ 0x0003000200010000ull);
}

TEST(TextureSlots, HashPageCoversEveryPageOfBothRanges) {
  std::vector<uint8_t> memory(0x40000, 0);
  const std::vector<uint8_t> bytes = PageBytes(4097);
  // Both ranges get the same bytes at different addresses, so equal hashes for them show that the
  // address takes no part.
  std::copy(bytes.begin(), bytes.end(), memory.begin() + 0x10000);
  std::copy(bytes.begin(), bytes.end(), memory.begin() + 0x20000);
  // HashPage reads guest memory through this global pointer, so it is aimed at the local vector
  // for the test. The checks are EXPECT and not ASSERT, so a mismatch still reaches the line that
  // puts the pointer back before the vector is freed.
  uint8_t* const saved = SharedMemory().physicalHost;
  SharedMemory().physicalHost = memory.data();
  Texture t;
  t.base = 0x10000;
  t.length = 4096;
  std::vector<uint64_t> hashes;
  HashPage(t, hashes);
  EXPECT_EQ(hashes, (std::vector<uint64_t>{0x4C3CBB8D00A542F6ull}));
  // One byte past a page makes two hashes a range: the full page, then the single byte 3, hashed
  // alone and not with the zeros that follow it. The vector still holds the earlier hash, so four
  // results also show that HashPage replaces its contents.
  t.length = 4097;
  t.mipAddress = 0x20000;
  t.mipLength = 4097;
  HashPage(t, hashes);
  EXPECT_EQ(hashes, (std::vector<uint64_t>{0x4C3CBB8D00A542F6ull, 0x0003020200010366ull, 0x4C3CBB8D00A542F6ull,
                                           0x0003020200010366ull}));
  SharedMemory().physicalHost = saved;
}

TEST(TextureSlots, EntryCheckCases) {
  const uint32_t words[6] = {0x80000002, 0x00100006, 0x00FF00FF, 0x00000D10, 0, 0x00000200};
  uint32_t otherWords[6] = {0x80000002, 0x00100006, 0x00FF00FF, 0x00000D10, 0, 0x00000201};
  struct Case {
    const char* what;
    uint32_t entryEpoch, entryKind;
    bool otherConstant, scaledAllowed, entryScaled, nowScaled;
    uint64_t entryCount, textureCount, nowCount;
    bool loaded;
    SlotCheck result;
    // Not looked at for a Miss; for a Recheck only the entry's count is held against it.
    uint64_t countAfter;  // the entry's and the texture's
  };
  // The current epoch is 7 and the current kind 0, so a row differing in either must miss whatever
  // its counts say. The last three rows have an entry count of 10 against 12 now: a loaded texture
  // is confirmed and moves to 12, one already at 12 hits without being loaded, and an unloaded one
  // at 10 asks for a recheck.
  const Case cases[] = {
      {"another epoch", 6, 0, false, false, false, false, 10, 10, 10, true, SlotCheck::Miss, 10},
      {"another kind", 7, 2, false, false, false, false, 10, 10, 10, true, SlotCheck::Miss, 10},
      {"one word differs", 7, 0, true, false, false, false, 10, 10, 10, true, SlotCheck::Miss, 10},
      {"scaled copy allowed, scaled state moved", 7, 0, false, true, false, true, 10, 10, 10, true, SlotCheck::Miss, 10},
      {"no scaled copy: the state doesn't matter", 7, 0, false, false, false, true, 10, 10, 10, true, SlotCheck::Hit, 10},
      {"no page stamped since", 7, 0, false, false, false, false, 10, 10, 10, true, SlotCheck::Hit, 10},
      {"pages stamped, none of the texture's written: confirmed", 7, 0, false, false, false, false, 10, 10, 12, true,
       SlotCheck::Hit, 12},
      {"pages stamped, the texture already looked at with them", 7, 0, false, false, false, false, 10, 12, 12, false,
       SlotCheck::Hit, 12},
      {"pages stamped and the texture never finished loading", 7, 0, false, false, false, false, 10, 10, 12, false,
       SlotCheck::Recheck, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because CheckSlotEntry writes the stamped-page counts of both the
    // entry and its texture.
    Texture texture;
    texture.loaded = c.loaded ? 1 : 0;
    texture.stampedPages = c.textureCount;
    texture.base = 0x100000;
    texture.length = 0x1000;
    TextureSlotEntry entry;
    std::copy(words, words + 6, entry.words);
    entry.epoch = c.entryEpoch;
    entry.kind = static_cast<uint8_t>(c.entryKind);
    entry.scaledAllowed = c.scaledAllowed;
    entry.scaledState = c.entryScaled;
    entry.stampedPages = c.entryCount;
    entry.texture = &texture;
    SlotCheckInputs now;
    now.epoch = 7;
    now.kind = 0;
    now.words = c.otherConstant ? otherWords : words;
    now.scaledState = c.nowScaled;
    now.stampedPages = c.nowCount;
    EXPECT_EQ(CheckSlotEntry(entry, now), c.result);
    if (c.result != SlotCheck::Miss) {
      EXPECT_EQ(entry.stampedPages, c.countAfter);
      // A hit brings the texture's count up along with the entry's; a recheck must leave it at its
      // old value, or the next check would take the texture as already looked at.
      EXPECT_EQ(texture.stampedPages, c.result == SlotCheck::Hit ? c.countAfter : c.textureCount);
    }
  }
}

TEST(TextureSlots, TheEpochSkipsZeroAndTheSettingsCountAdvancesIt) {
  TextureSlotCache& cache = TheTextureSlots();
  const bool wasEnabled = cache.enabled;
  cache.enabled = true;
  // The largest 32-bit value: adding one wraps to 0, which must be passed over for 1.
  cache.epoch = 0xFFFFFFFFu;
  AdvanceTextureSlotEpoch();
  EXPECT_EQ(cache.epoch, 1u);
  cache.settingsChangeCount = 5;
  // The same count as the one stored, so nothing has changed and the epoch stays; 6 then differs,
  // moves the epoch once and is stored.
  CheckTextureSlotSettings(5);
  EXPECT_EQ(cache.epoch, 1u);
  CheckTextureSlotSettings(6);
  EXPECT_EQ(cache.epoch, 2u);
  EXPECT_EQ(cache.settingsChangeCount, 6u);
  cache.enabled = false;
  // A new count again, but with the cache off it must not move the epoch.
  CheckTextureSlotSettings(7);
  EXPECT_EQ(cache.epoch, 2u);
  cache.enabled = wasEnabled;
}

// A texture released leaves no map pointing at it, and an entry at its base that another
// texture took since stays.
TEST(TextureRelease, LeavesNoMapEntryOfTheTexture) {
  TextureMaps& maps = TheTextures();
  // byKey owns the texture; the pointer returned is only borrowed for the other maps and dangles
  // once the key is erased.
  auto add = [&](uint64_t key, uint32_t base, bool scaled) {
    auto texture = std::make_unique<Texture>();
    texture->base = base;
    texture->length = 0x1000;
    texture->scaled = scaled ? 1 : 0;
    Texture* raw = texture.get();
    maps.byKey[key] = std::move(texture);
    return raw;
  };
  Texture* direct = add(1, 0x100000, false);
  Texture* later = add(2, 0x200000, false);
  Texture* scaled = add(3, 0x300000, true);
  // Shares its base with `later` under another key, so directByBase can name just one of the two.
  Texture* stale = add(4, 0x200000, false);
  maps.directByBase[0x100000] = direct;
  maps.orderedDirect[0x100000] = direct;
  maps.directByBase[0x200000] = later;  // took the base from `stale`
  maps.scaledStores[0x300000] = scaled;
  // Only the texture marked scaled goes, taking byKey from four entries to three. These counts
  // need the maps to be empty when the test starts.
  EXPECT_EQ(ReleaseScaledTextures(), 1u);
  EXPECT_EQ(maps.scaledStores.count(0x300000), 0u);
  EXPECT_EQ(maps.byKey.size(), 3u);
  // Release must compare the pointer, not just the base, before it drops a map entry: erasing by
  // base alone would lose `later`. It runs before the erase, which destroys the texture.
  stale->Release();
  maps.byKey.erase(4);
  EXPECT_EQ(maps.directByBase.at(0x200000), later);
  // The two left are `direct` and `later`; `direct` sat in both base maps, so both must end up
  // empty.
  EXPECT_EQ(ReleaseCachedTextures(), 2u);
  EXPECT_TRUE(maps.byKey.empty());
  EXPECT_TRUE(maps.directByBase.empty());
  EXPECT_TRUE(maps.orderedDirect.empty());
}

}  // namespace
}  // namespace gpu::renderer
