// The scaled-resolve memory: its sizes, the slot clock, the page table's runs and fills, the
// stamps and their neighbours, the currency of a texture's pages and the table of ranges that
// want scaled copies, on the host with stamps the test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpu/render_scale.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/scaled_tables.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "tools/surface_reference/scaled_pool.h"

namespace gpu::renderer {
namespace {

std::string FormatScaleForTrace(const RenderScale& s) {
  return std::to_string(s.xNum) + "/" + std::to_string(s.xDen) + " x " + std::to_string(s.yNum) + "/" +
         std::to_string(s.yDen);
}

// Write stamps a test sets page by page; 1 for every page it didn't touch.
struct Stamps {
  std::map<uint32_t, uint64_t> pages;
  PageStampOf Of() const {
    return [this](uint32_t page) {
      const auto it = pages.find(page);
      return it == pages.end() ? uint64_t{1} : it->second;
    };
  }
};

// Takes the slots of [first, last] and stamps them as a resolve that wrote scaled data.
void ResolveScaled(ScaledTables& t, uint32_t first, uint32_t last, const Stamps& stamps,
                   std::vector<FreshSlot>* freshOut = nullptr) {
  std::vector<FreshSlot> fresh, held;
  TakeResolveSlots(t, first, last, stamps.Of(), fresh, held);
  TakeChangedRuns(t);
  StampResolvedPages(t, first, last, true, nullptr, {}, stamps.Of());
  if (freshOut != nullptr) *freshOut = fresh;
}

TEST(ScaledRules, PoolSizesSlotsAndScratch) {
  constexpr uint64_t kRoomy = uint64_t{8} << 30;
  constexpr uint64_t kLavapipe = uint64_t{128} << 20;
  const uint32_t at2 = SlotWords(2, 2, 1, 1), at3_2 = SlotWords(3, 3, 2, 2);
  EXPECT_EQ(at2, 4096u);
  EXPECT_EQ(at3_2, 2304u);
  EXPECT_EQ(SlotWords(1, 10, 1, 9), 2048u) << "a texel axis of 10/9 takes two samples a texel";
  struct Case {
    const char* what;
    bool discrete;
    uint32_t slotWords;
    const char* mb;
    uint64_t range;
    uint64_t bytes;
    uint32_t slots;
  };
  const Case cases[] = {
      {"a discrete GPU at 2x: 512 MB of 16 KB slots", true, at2, nullptr, kRoomy, 512ull << 20, 32768},
      {"an integrated GPU at 2x: (4096 + 15) / 16 MB", false, at2, nullptr, kRoomy, 256ull << 20, 16384},
      {"lavapipe at 2x: the storage range's limit", false, at2, nullptr, kLavapipe, 128ull << 20, 8192},
      {"the tests' 16 MB at 2x", false, at2, "16", kLavapipe, 16ull << 20, 1024},
      {"the tests' 16 MB at 3/2", false, at3_2, "16", kLavapipe, 16ull << 20, 1820},
      {"1 MB is taken as 16", true, at2, "1", kRoomy, 16ull << 20, 1024},
      {"10000 MB is taken as 4096", true, at2, "10000", kRoomy, 4096ull << 20, 131072},
      {"4096 MB, then the device's limit", true, at2, "10000", kLavapipe, 128ull << 20, 8192},
      {"a range that isn't 64 KB aligned is aligned down", true, at2, nullptr, (128ull << 20) + 4000, 128ull << 20,
       8192},
      {"large slots get 512 MB on any GPU", false, 8192, nullptr, kRoomy, 512ull << 20, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t bytes = ScaledPoolBytes(c.discrete, c.slotWords, c.mb, c.range);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(ScaledSlotCount(bytes, c.slotWords), c.slots);
  }
  EXPECT_EQ(ScaledSlotCount(4 * 4096 - 4, 4096), 0u) << "a pool smaller than a slot";
  EXPECT_EQ(ScaledScratchBytes({2, 1, 2, 1}), 4ull * 3200 * 3200);
  EXPECT_EQ(ScaledScratchBytes({3, 2, 3, 2}), 4ull * 2400 * 2400);
  EXPECT_EQ(ScaledScratchBytes({1, 1, 10, 9}), 4ull * 1600 * 1778);
}

TEST(ScaledRules, HostPixelsOfAGuestRectangle) {
  EXPECT_EQ(HostPixelCount({2, 1, 2, 1}, 1280, 720), 2560ull * 1440);
  EXPECT_EQ(HostPixelCount({3, 2, 3, 2}, 5, 3), 8ull * 5) << "partial host pixels count whole";
  EXPECT_EQ(HostPixelCount({1, 1, 10, 9}, 1280, 720), 1280ull * 800);
  EXPECT_EQ(HostPixelCount({1, 1, 10, 9}, 1, 1), 1ull) << "a texel axis by the host edge: 1.11 rounds to 1";
}

TEST(ScaledRules, TheClockGivesSecondChancesAndEvicts) {
  ScaledTables t;
  SizeScaledTables(t, 4);
  Stamps stamps;
  ResolveScaled(t, 100, 103, stamps);
  EXPECT_EQ(t.assignments, 4u);
  EXPECT_EQ(t.evictions, 0u);
  // Every slot referenced, the hand at 0: each bit is cleared once and slot 0 is taken.
  t.hand = 0;
  ASSERT_TRUE(std::all_of(t.referenced.begin(), t.referenced.end(), [](uint8_t r) { return r != 0; }));
  EXPECT_EQ(TakeSlotByClock(t), 0u);
  EXPECT_EQ(t.hand, 1u);
  EXPECT_TRUE(std::none_of(t.referenced.begin(), t.referenced.end(), [](uint8_t r) { return r != 0; }));
  EXPECT_EQ(t.evictions, 1u);
  EXPECT_EQ(t.pageSlot[100], 0u) << "the evicted page has no slot";
  EXPECT_EQ(t.pageStamp[100], 0u);
  EXPECT_EQ(t.changed, std::vector<uint32_t>{100});
  // The hand now passes unreferenced slots: the next used one is taken at once.
  EXPECT_EQ(TakeSlotByClock(t), 1u);
  EXPECT_EQ(t.pageSlot[101], 0u);
  // A referenced slot is passed over once, a free one taken first.
  t.referenced[2] = 1;
  t.slotPage[3] = 0;
  EXPECT_EQ(TakeSlotByClock(t), 3u);
  EXPECT_EQ(t.referenced[2], 0u);
  EXPECT_EQ(t.hand, 0u);
}

TEST(ScaledRules, AResolveOverCurrentPagesFillsNothing) {
  ScaledTables t;
  SizeScaledTables(t, 64);
  Stamps stamps;
  std::vector<FreshSlot> fresh;
  ResolveScaled(t, 10, 19, stamps, &fresh);
  ASSERT_EQ(fresh.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(fresh[i].page, 10 + i) << "in page order";
  const std::vector<uint32_t> tableBefore = t.pageSlot;
  ResolveScaled(t, 10, 19, stamps, &fresh);
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(t.pageSlot, tableBefore);
  EXPECT_TRUE(t.changed.empty());
  // One page written by the CPU since: that page alone is filled again, in its old slot.
  const uint32_t slot = t.pageSlot[14] - 1;
  stamps.pages[14] = 7;
  std::vector<FreshSlot> held;
  TakeResolveSlots(t, 10, 19, stamps.Of(), fresh, held);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].page, 14u);
  EXPECT_EQ(fresh[0].slot, slot);
  EXPECT_TRUE(t.changed.empty());
}

TEST(ScaledRules, AResolveOfMorePagesThanSlotsFillsEachSlotOnce) {
  ScaledTables t;
  SizeScaledTables(t, 4);
  Stamps stamps;
  std::vector<FreshSlot> fresh;
  ResolveScaled(t, 0, 9, stamps, &fresh);
  std::set<uint32_t> slots;
  for (const FreshSlot& f : fresh) {
    EXPECT_TRUE(slots.insert(f.slot).second) << "slot " << f.slot << " filled twice";
    EXPECT_EQ(t.pageSlot[f.page], f.slot + 1);
  }
  EXPECT_EQ(fresh.size(), 4u);
}

TEST(ScaledRules, PagesWrittenByTheCpuAreNotCurrent) {
  ScaledTables t;
  SizeScaledTables(t, 64);
  Stamps stamps;
  const OwnerHolds none = [](const Texture*, uint64_t, uint32_t, uint32_t) { return false; };
  EXPECT_FALSE(PagesCurrent(t, 0x10000, 0x4000, 0, stamps.Of(), none)) << "no stamps yet";
  ResolveScaled(t, 0x10, 0x1F, stamps);
  std::fill(t.referenced.begin(), t.referenced.end(), 0);
  struct Case {
    const char* what;
    uint32_t base, size;
    uint64_t key;
  };
  const Case textures[] = {{"the whole range", 0x10000, 0x10000, 0},
                           {"a texture of its middle", 0x14000, 0x2000, 0},
                           {"with a key", 0x15000, 0x1000, 0x55}};
  for (const Case& c : textures) EXPECT_TRUE(PagesCurrent(t, c.base, c.size, c.key, stamps.Of(), none)) << c.what;
  EXPECT_EQ(t.referenced[t.pageSlot[0x10] - 1], 1u) << "current pages mark their slots referenced";
  EXPECT_FALSE(PagesCurrent(t, 0x10000, 0, 0, stamps.Of(), none)) << "size 0";
  EXPECT_FALSE(PagesCurrent(t, 0x1F000, 0x2000, 0, stamps.Of(), none)) << "a page past the range";
  stamps.pages[0x15] = 9;  // the CPU wrote page 0x15
  for (const Case& c : textures) EXPECT_FALSE(PagesCurrent(t, c.base, c.size, c.key, stamps.Of(), none)) << c.what;
  EXPECT_TRUE(PagesCurrent(t, 0x16000, 0x1000, 0, stamps.Of(), none)) << "its neighbours stay current";
  EXPECT_FALSE(PageSlotCurrent(t, 0x15, stamps.Of()));
  EXPECT_TRUE(PageSlotCurrent(t, 0x16, stamps.Of()));
}

TEST(ScaledRules, PagesAnOwnerHoldsNeedItsKey) {
  ScaledTables t;
  SizeScaledTables(t, 64);
  Stamps stamps;
  std::vector<FreshSlot> fresh, held;
  TakeResolveSlots(t, 0x20, 0x21, stamps.Of(), fresh, held);
  const Texture* owner = reinterpret_cast<const Texture*>(uintptr_t{0x1000});
  StampResolvedPages(t, 0x20, 0x21, true, owner, {}, stamps.Of());
  int asked = 0;
  const OwnerHolds holds = [&](const Texture* o, uint64_t key, uint32_t base, uint32_t size) {
    ++asked;
    return o == owner && key == 0x77 && base == 0x20000 && size == 0x2000;
  };
  EXPECT_TRUE(PagesCurrent(t, 0x20000, 0x2000, 0x77, stamps.Of(), holds));
  EXPECT_EQ(asked, 1) << "one question for each distinct owner";
  EXPECT_FALSE(PagesCurrent(t, 0x20000, 0x2000, 0, stamps.Of(), holds)) << "without a key";
  EXPECT_FALSE(PagesCurrent(t, 0x20000, 0x2000, 0x78, stamps.Of(), holds)) << "another texture";
  EXPECT_FALSE(PageSlotCurrent(t, 0x20, stamps.Of())) << "the capture reads slots, not owners";
  // The next resolve over them holds their pages rather than filling them.
  TakeResolveSlots(t, 0x20, 0x22, stamps.Of(), fresh, held);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].page, 0x20u);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].page, 0x22u);
}

TEST(ScaledRules, PageTableRunsAndFillBatches) {
  ScaledTables t;
  SizeScaledTables(t, 1);
  t.changed = {5, 3, 4, 3, 40000, 9};
  for (uint32_t p = 0; p < 20000; ++p) t.changed.push_back(100 + p);
  const std::vector<PageRun> runs = TakeChangedRuns(t);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].first, 3u);
  EXPECT_EQ(runs[0].count, 3u) << "sorted and unique";
  EXPECT_EQ(runs[1].first, 9u);
  EXPECT_EQ(runs[2].first, 100u);
  EXPECT_EQ(runs[2].count, kPageTableRunEntries) << "a run stops at 16,384 entries";
  EXPECT_EQ(runs[3].first, 100u + kPageTableRunEntries);
  EXPECT_EQ(runs[3].count, 20000u - kPageTableRunEntries);
  EXPECT_EQ(runs[4].first, 40000u);
  EXPECT_TRUE(t.changed.empty());
  const std::vector<PageRun> batches = FillBatches(9000);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].count, 4096u);
  EXPECT_EQ(batches[1].first, 4096u);
  EXPECT_EQ(batches[2].count, 9000u - 8192);
  EXPECT_TRUE(FillBatches(0).empty());
}

// With 16 KB host pages a resolve's write record stamps the whole host page: the current
// slots beside its range are remembered and stamped again.
TEST(ScaledRules, NeighboursOfSixteenKilobyteHostPages) {
  constexpr uint32_t kPagesPerHostPage = 4;
  ScaledTables t;
  SizeScaledTables(t, 64);
  Stamps stamps;
  ResolveScaled(t, 0x40, 0x47, stamps);  // two host pages, all current
  stamps.pages[0x41] = 5;                // written by the CPU since: not remembered
  // A resolve of 0x42..0x45: neighbours 0x40 (0x41 is stale) and 0x46, 0x47.
  std::vector<uint32_t> neighbours = CurrentNeighbours(t, 0x42, 0x45, kPagesPerHostPage, stamps.Of());
  std::sort(neighbours.begin(), neighbours.end());
  EXPECT_EQ(neighbours, (std::vector<uint32_t>{0x40, 0x46, 0x47}));
  EXPECT_TRUE(CurrentNeighbours(t, 0x42, 0x45, 1, stamps.Of()).empty()) << "4 KB host pages have none";
  // The write record gives the whole host pages a new stamp; the neighbours take it again.
  for (uint32_t p = 0x40; p <= 0x47; ++p) stamps.pages[p] = 20;
  StampResolvedPages(t, 0x42, 0x45, true, nullptr, neighbours, stamps.Of());
  for (uint32_t p : {0x40u, 0x42u, 0x45u, 0x46u, 0x47u}) EXPECT_TRUE(PageSlotCurrent(t, p, stamps.Of())) << p;
  EXPECT_FALSE(PageSlotCurrent(t, 0x41, stamps.Of())) << "the stale neighbour stays stale";
  // A resolve that wrote no scaled data leaves its pages to be filled again.
  StampResolvedPages(t, 0x42, 0x43, false, nullptr, {}, stamps.Of());
  EXPECT_FALSE(PageSlotCurrent(t, 0x42, stamps.Of()));
  EXPECT_EQ(t.pageStamp[0x43], 0u);
}

TEST(ScaledRules, RangesThatWantScaledCopies) {
  ScaledWantTable table;
  RecordScaledWant(table, 0xAB, 0x100000, 0x10000, 11);  // a texture, wanted in frame 10
  struct Case {
    const char* what;
    uint32_t start, length;
    uint64_t frame, skipKey;
    uint32_t skipBase, skipSize;
    bool wanted;
  };
  const Case cases[] = {
      {"an overlapping range", 0x10F000, 0x2000, 20, 0, 0, 0, true},
      {"a range beside it", 0x110000, 0x1000, 20, 0, 0, 0, false},
      {"119 frames later", 0x100000, 0x1000, 129, 0, 0, 0, true},
      {"120 frames later", 0x100000, 0x1000, 130, 0, 0, 0, false},
      {"the texture itself is skipped", 0x100000, 0x1000, 20, 0xAB, 0x100000, 0x10000, false},
      {"another size of that texture counts", 0x100000, 0x1000, 20, 0xAB, 0x100000, 0x8000, true},
      {"another texture's key counts", 0x100000, 0x1000, 20, 0xAC, 0x100000, 0x10000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WantedWithin(table, c.start, c.length, c.frame, c.skipKey, c.skipBase, c.skipSize), c.wanted) << c.what;
  // The same texture at another size is an entry of its own; the same one again refreshes.
  RecordScaledWant(table, 0xAB, 0x100000, 0x8000, 200);
  RecordScaledWant(table, 0xAB, 0x100000, 0x10000, 200);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(WantedWithin(table, 0x100000, 0x1000, 250, 0xAB, 0x100000, 0x10000));
  // The front buffer's entry (key 0) is never the texture's own.
  ScaledWantTable front;
  RecordScaledWant(front, 0, 0x200000, 0x400000, 5);
  EXPECT_TRUE(WantedWithin(front, 0x200000, 0x1000, 5, 0xAB, 0x200000, 0x400000));
}

// The renderer's slot layout and sample ownership against the reference written from the
// layout's description, over every word of a page.
TEST(ScaledRules, TheSlotLayoutEqualsTheReference) {
  const RenderScale scales[] = {{2, 1, 2, 1}, {3, 2, 3, 2}, {3, 1, 2, 1}, {1, 1, 10, 9}, {16, 9, 1, 1}, {4, 1, 4, 1}};
  for (const RenderScale& s : scales) {
    SCOPED_TRACE(FormatScaleForTrace(s));
    const surface_reference::PoolAxis x{s.xNum, s.xDen}, y{s.yNum, s.yDen};
    ASSERT_EQ(SlotWords(s.xNum, s.yNum, s.xDen, s.yDen), surface_reference::PoolSlotWords(x, y));
    std::set<uint32_t> used;
    uint32_t wrong = 0;
    for (uint32_t w = 0; w < 1024; ++w) {
      // Word w of a page at pitch 32 is texel (gx, gy) of the page's 32x32 tile.
      const uint32_t gx = (w & 1) | ((w >> 3) & 6), gy = ((w >> 2) & 1) | ((w >> 4) & 0x3E);
      const uint32_t subX = SubX(w, s.xDen), subY = SubY(w, s.yDen);
      uint32_t lo, hi, rlo, rhi;
      surface_reference::OwnedSamples(gx, x, rlo, rhi);
      lo = SampleLo(subX, s.xNum, s.xDen);
      hi = SampleHi(subX, s.xNum, s.xDen);
      wrong += lo != rlo || hi != rhi;
      surface_reference::OwnedSamples(gy, y, rlo, rhi);
      lo = SampleLo(subY, s.yNum, s.yDen);
      hi = SampleHi(subY, s.yNum, s.yDen);
      wrong += lo != rlo || hi != rhi;
      for (uint32_t j = 0; j < Stride(s.yNum, s.yDen); ++j)
        for (uint32_t i = 0; i < Stride(s.xNum, s.xDen); ++i) {
          const uint32_t word = SampleWord(w, i, j, s.xNum, s.yNum, s.xDen, s.yDen);
          wrong += word != surface_reference::PoolWordOf(w, i, j, x, y);
          if (subX == 0 && subY == 0) used.insert(word);
        }
      for (uint32_t g : {gx, gx + 33, gx + 640}) {
        wrong += HostEdge(g, s.xNum, s.xDen) != surface_reference::FirstHostPixel(g, x);
        // The host pixel of the first sample the texel owns (a block sample index).
        const uint32_t first = SampleLo(SubX(g & 1, s.xDen), s.xNum, s.xDen);
        wrong += SampleHost(g, SubX(g & 1, s.xDen), first, s.xNum, s.xDen) != surface_reference::HostOfSample(g, first, x);
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(used.size(), SlotWords(s.xNum, s.yNum, s.xDen, s.yDen)) << "every slot word belongs to one block";
  }
}

// Which textures may be read from the pool: the memory's scale, its way of storing and its
// scratch buffer decide beside the texture's own shape.
TEST(ScaledRules, TexturesThatMayTakeAScaledCopy) {
  ScaledMemoryState& m = TheScaledMemory();
  const ScaledMemoryState saved = m;
  struct Case {
    const char* what;
    RenderScale scale;
    bool direct;
    uint64_t scratch;
    uint32_t fetchDimension, format, width, height, bpbLog2, conversion, offX, mips;
    bool tiled, bit10, allowed;
  };
  const uint64_t enough = 4ull * 2400 * 2400;
  const Case cases[] = {
      {"a tiled 32-bit 2D texture", {3, 2, 3, 2}, false, enough, kFetch2D, 6, 640, 360, 2, 0, 0, 0, true, false, true},
      {"a width the half scale doesn't divide", {3, 2, 3, 2}, true, 0, kFetch2D, 6, 641, 360, 2, 0, 0, 0, true, false,
       false},
      {"any width on a texel axis", {1, 1, 10, 9}, true, 0, kFetch2D, 6, 640, 361, 2, 0, 0, 0, true, false, true},
      {"linear", {2, 1, 2, 1}, true, 0, kFetch2D, 6, 640, 360, 2, 0, 0, 0, false, false, false},
      {"the bit-10 flag", {2, 1, 2, 1}, true, 0, kFetch2D, 6, 640, 360, 2, 0, 0, 0, true, true, false},
      {"16 bits a texel", {2, 1, 2, 1}, true, 0, kFetch2D, 24, 640, 360, 1, 0, 0, 0, true, false, false},
      {"a cube fetch", {2, 1, 2, 1}, true, 0, kFetchCube, 6, 640, 640, 2, 0, 0, 0, true, false, false},
      {"with mips", {2, 1, 2, 1}, true, 0, kFetch2D, 6, 640, 360, 2, 0, 0, 3, true, false, false},
      {"in the packed tail", {2, 1, 2, 1}, true, 0, kFetch2D, 6, 16, 16, 2, 0, 1, 0, true, false, false},
      {"a converted depth", {2, 1, 2, 1}, true, 0, kFetch2D, 22, 640, 360, 2, 4, 0, 0, true, false, false},
      {"the shadow map's converted depth", {2, 1, 2, 1}, true, 0, kFetch2D, 22, 1600, 1600, 2, 4, 0, 0, true, false,
       true},
      {"larger than the scratch buffer", {3, 2, 3, 2}, false, enough, kFetch2D, 6, 1602, 1600, 2, 0, 0, 0, true, false,
       false},
      {"as large as the device's images at the scale", {2, 1, 2, 1}, true, 0, kFetch2D, 6, 8192, 64, 2, 0, 0, 0, true,
       false, true},
      {"larger than the device's images at the scale", {3, 1, 3, 1}, true, 0, kFetch2D, 6, 8192, 64, 2, 0, 0, 0, true,
       false, false},
  };
  // Lavapipe's largest 2D image.
  VkPhysicalDeviceLimits& limits = TheRenderer().facts.properties.limits;
  const uint32_t savedLargest = limits.maxImageDimension2D;
  const RenderScale savedInForce = RenderScales().inForce;
  limits.maxImageDimension2D = 16384;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.enabled = true;
    m.scale = c.scale;
    m.direct = c.direct;
    m.scratchBytes = c.scratch;
    FetchFields f;
    f.format = c.format;
    f.tiled = c.tiled;
    f.bit10 = c.bit10;
    TextureLayout t;
    t.width = c.width;
    t.height = c.height;
    t.pitch = (c.width + 31) & ~31u;
    t.bpbLog2 = c.bpbLog2;
    t.conversion = c.conversion;
    t.offX = c.offX;
    t.mipCount = c.mips;
    EXPECT_EQ(ScaledCopyAllowed(f, t, c.fetchDimension), c.allowed);
    // Before the set-up the answer is the one for the memory the set-up would make at the
    // scale in force (the scratch buffer then its size at that scale).
    m.enabled = false;
    m.ran = false;
    m.scale = {};
    m.directAnswer = c.direct ? 1 : 0;
    RenderScales().inForce = c.scale;
    EXPECT_EQ(ScaledCopyAllowed(f, t, c.fetchDimension), c.allowed) << "before the set-up";
    m.ran = true;
    EXPECT_FALSE(ScaledCopyAllowed(f, t, c.fetchDimension)) << "never after a failed set-up at the scale";
    m.ran = false;
    RenderScales().inForce = kOneToOne;
    EXPECT_FALSE(ScaledCopyAllowed(f, t, c.fetchDimension)) << "never at 1x";
  }
  m.enabled = saved.enabled;
  m.ran = saved.ran;
  m.directAnswer = saved.directAnswer;
  m.scale = saved.scale;
  m.direct = saved.direct;
  m.scratchBytes = saved.scratchBytes;
  RenderScales().inForce = savedInForce;
  limits.maxImageDimension2D = savedLargest;
}

}  // namespace
}  // namespace gpu::renderer
