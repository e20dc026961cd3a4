/*
 * Tests a block allocator at two levels: directly on small host arenas, and through the
 * process-wide runtime heaps that hand out guest-addressable blocks. The arena tests each build
 * their own heap, whose control block lives inside the memory it manages, and judge it from
 * outside by addresses, stamps in the blocks and the heap's own consistency check. That a freed
 * heap has merged back into one block is shown by allocating the largest possible size again. The
 * runtime heap tests share one set of heaps, so they compare use before and after instead of
 * expecting an empty heap.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "runtime/kernel/block_heap.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"

namespace {

using kernel::BlockAllocate;
using kernel::BlockFree;
using kernel::BlockHeap;

// Owns the memory that the control block and all blocks lie in, so the heap pointer and every
// block end with the arena. Tests may therefore leave blocks allocated.
struct Arena {
  explicit Arena(size_t size) : size(size) {
    // The size should be a multiple of the 4096 alignment, as aligned_alloc asks; the tests use 1
    // MB and 16 MB.
    memory = static_cast<uint8_t*>(std::aligned_alloc(4096, size));
    heap = kernel::InitBlockHeap(memory, size);
  }
  ~Arena() { std::free(memory); }
  size_t size;
  uint8_t* memory;
  BlockHeap* heap;
};

struct LiveBlock {
  size_t size;
  uint64_t stamp;
};

// Marks both ends of a block. Under 8 bytes only the first bytes of the stamp fit; from 8 to 15
// there is a head alone; from 16 on head and tail don't overlap, filling bytes 0-7 and 8-15 of a
// 16-byte block. Copying by memcpy matters because the tail of an odd-sized block is unaligned.
void Stamp(uint8_t* block, size_t size, uint64_t stamp) {
  std::memcpy(block, &stamp, std::min<size_t>(8, size));
  if (size >= 16) std::memcpy(block + size - 8, &stamp, 8);
}

// Cuts the expected head to the block's size just as Stamp did, so a 3-byte block is compared on 3
// bytes, with the rest zero on both sides. Bytes between head and tail are not watched.
bool StampHolds(const uint8_t* block, size_t size, uint64_t stamp) {
  uint64_t head = 0, tail = 0;
  std::memcpy(&head, block, std::min<size_t>(8, size));
  uint64_t expect_head = 0;
  std::memcpy(&expect_head, &stamp, std::min<size_t>(8, size));
  if (head != expect_head) return false;
  if (size >= 16) {
    std::memcpy(&tail, block + size - 8, 8);
    if (tail != stamp) return false;
  }
  return true;
}

// A million random allocations and frees against a model of the live blocks: no block
// overlaps another or the control block, every block is aligned, no block's bytes change
// behind its owner's back, and once everything is freed the whole arena is one block again.
TEST(BlockHeap, RandomOperationsAgainstAModel) {
  Arena arena(16u << 20);
  ASSERT_NE(arena.heap, nullptr);
  // Asked for while the heap is still empty; the last step of the test allocates this very size.
  const size_t max_once = kernel::BlockHeapMaxAllocation(arena.heap);
  // A fixed seed, with plain remainders instead of library distributions, gives the same sequence
  // everywhere, so a failure comes back at the same operation.
  std::mt19937_64 random(12345);
  // Sorted by address, which makes the neighbours of a new block a single lookup.
  std::map<uint8_t*, LiveBlock> live;
  std::vector<uint8_t*> order;  // for picking a random live block
  uint64_t next_stamp = 1;
  size_t failures = 0;
  // Five draws in eight are up to 512 bytes. Case 2 averages 512 KB, which is 64 KB spread over
  // all draws, so 16 MB would hold only about 256 blocks of that mean size. That is what drives
  // the heap into the exhaustion the test asks for.
  auto pick_size = [&]() -> size_t {
    switch (random() % 8) {
      case 0: return 1 + random() % 16;
      case 1: return std::size_t{1} << (random() % 21);  // exact powers of two
      case 2: return 1 + random() % (1u << 20);
      default: return 1 + random() % 512;
    }
  };
  for (int op = 0; op < 1'000'000; ++op) {
    // Leans towards allocating below 2000 live blocks and towards freeing from there on, so the
    // count doesn't run away. With nothing live it must allocate, since the other branch takes a
    // remainder by the number of blocks.
    bool allocate = live.empty() || random() % 100 < (live.size() < 2000 ? 55 : 45);
    if (allocate) {
      size_t size = pick_size();
      auto* block = static_cast<uint8_t*>(BlockAllocate(arena.heap, size));
      // Null is an expected answer here, not an error. Skipping ahead also skips the consistency
      // check for this operation.
      if (block == nullptr) {
        ++failures;
        continue;
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % kernel::kBlockAlignment, 0u);
      ASSERT_GE(block, arena.memory + sizeof(void*) * 4);
      ASSERT_LE(block + size, arena.memory + arena.size);
      // Finds the first live block at or above the new one. If the same address were handed out
      // twice, that entry would be found and the comparison would fail, as each size is at least
      // 1.
      auto after = live.lower_bound(block);
      if (after != live.end()) {
        ASSERT_LE(block + size, after->first) << "overlaps the next";
      }
      if (after != live.begin()) {
        auto before = std::prev(after);
        ASSERT_LE(before->first + before->second.size, block) << "overlaps the previous";
      }
      // The control block must never be handed out.
      ASSERT_GE(reinterpret_cast<uint8_t*>(block), reinterpret_cast<uint8_t*>(arena.heap) + 64);
      Stamp(block, size, next_stamp);
      live[block] = {size, next_stamp++};
      order.push_back(block);
    } else {
      // Removes a random entry in constant time by moving the last one into its place; the order
      // of the vector carries no meaning. The vector and the map must hold the same blocks, so
      // both are updated in this branch.
      size_t index = random() % order.size();
      uint8_t* block = order[index];
      order[index] = order.back();
      order.pop_back();
      auto it = live.find(block);
      ASSERT_NE(it, live.end());
      ASSERT_TRUE(StampHolds(block, it->second.size, it->second.stamp)) << "block corrupted";
      BlockFree(arena.heap, block);
      live.erase(it);
    }
    if (op % 50'000 == 0) {
      ASSERT_TRUE(kernel::BlockHeapCheck(arena.heap)) << "at " << op;
    }
  }
  EXPECT_GT(failures, 0u) << "the sequence should reach exhaustion at times";
  for (auto& [block, info] : live) {
    ASSERT_TRUE(StampHolds(block, info.size, info.stamp));
    BlockFree(arena.heap, block);
  }
  ASSERT_TRUE(kernel::BlockHeapCheck(arena.heap));
  EXPECT_EQ(kernel::BlockHeapStatsOf(arena.heap).allocated, 0u);
  // Nothing was lost: the largest possible block fits again.
  void* whole = BlockAllocate(arena.heap, max_once);
  EXPECT_NE(whole, nullptr);
}

TEST(BlockHeap, RefusesWhatCannotFit) {
  Arena arena(1u << 20);
  EXPECT_EQ(BlockAllocate(arena.heap, 0), nullptr);
  EXPECT_EQ(BlockAllocate(arena.heap, 2u << 20), nullptr);
  size_t max_once = kernel::BlockHeapMaxAllocation(arena.heap);
  // What a start-up check asks before any heap exists is the same bound.
  EXPECT_EQ(kernel::BlockHeapMaxAllocationOfRange(1u << 20), max_once);
  // A range of 64 bytes has no room for any block, and InitBlockHeap below refuses the same size.
  EXPECT_EQ(kernel::BlockHeapMaxAllocationOfRange(64), 0u);
  // One byte over the bound fails and the bound itself succeeds, so the reported maximum is exact.
  EXPECT_EQ(BlockAllocate(arena.heap, max_once + 1), nullptr);
  void* block = BlockAllocate(arena.heap, max_once);
  ASSERT_NE(block, nullptr);
  BlockFree(arena.heap, block);
  EXPECT_TRUE(kernel::BlockHeapCheck(arena.heap));
  EXPECT_EQ(kernel::InitBlockHeap(arena.memory, 64), nullptr);
  EXPECT_EQ(kernel::InitBlockHeap(arena.memory + 8, 4096), nullptr);
}

TEST(BlockHeap, FreedNeighboursMergeBack) {
  Arena arena(1u << 20);
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(BlockAllocate(arena.heap, 100 + i));
  // Frees every other block first, while the blocks allocated between them are still live. The
  // second pass then has to join each freed block with free space around it, or the largest
  // allocation at the end can't succeed.
  for (size_t i = 0; i < blocks.size(); i += 2) BlockFree(arena.heap, blocks[i]);
  for (size_t i = 1; i < blocks.size(); i += 2) BlockFree(arena.heap, blocks[i]);
  EXPECT_TRUE(kernel::BlockHeapCheck(arena.heap));
  EXPECT_NE(BlockAllocate(arena.heap, kernel::BlockHeapMaxAllocation(arena.heap)), nullptr);
}

class RuntimeHeapsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
};

TEST_F(RuntimeHeapsTest, HeapsLieWhereHandlesNeedThem) {
  auto ranges = kernel::RuntimeHeapRangesOf();
  EXPECT_GE(ranges.physical_begin, 0xA0000000u);
  EXPECT_LE(ranges.physical_end, 0xC0000000u);
  EXPECT_EQ(ranges.physical_end - ranges.physical_begin, kernel::kPhysicalHeapSize);
  EXPECT_GE(ranges.user_begin, 0x40000000u);
  EXPECT_LE(ranges.user_end, 0x7F000000u);
  EXPECT_EQ(ranges.user_end - ranges.user_begin, kernel::kUserHeapSize);
  kernel::InitRuntimeHeaps();  // a second call changes nothing
  EXPECT_EQ(kernel::RuntimeHeapRangesOf().physical_begin, ranges.physical_begin);
}

TEST_F(RuntimeHeapsTest, AlignedBlocksAndTheirHeaderWords) {
  // The table shows how the alignment is read: 0 stands for 4096, and small values such as 8 or 1
  // are raised to 16. A size of 0 is served as 1 byte.
  struct Case {
    size_t size, alignment, expect_alignment;
  } cases[] = {{40, 8, 16}, {1, 0, 4096}, {0, 1, 16}, {100, 64, 64}, {10, 0x10000, 0x10000}};
  for (const Case& c : cases) {
    auto* block = static_cast<uint8_t*>(kernel::RuntimeHeaps::AllocateAligned(c.size, c.alignment));
    ASSERT_NE(block, nullptr);
    uint32_t guest = kernel::GuestAddressOf(block);
    EXPECT_GE(guest, 0xA0000000u);
    EXPECT_EQ(guest % c.expect_alignment, 0u) << c.size << "/" << c.alignment;
    uint64_t size_word;
    std::memcpy(&size_word, block - 16, 8);
    // The word 16 bytes before the block holds the size plus 32, whatever the alignment: 72 for 40
    // bytes, 33 for a size of 0.
    EXPECT_EQ(size_word, (c.size == 0 ? 1 : c.size) + 32);
    std::memset(block, 0xAB, c.size == 0 ? 1 : c.size);
    kernel::RuntimeHeaps::Free(block);
  }
}

// An alignment that isn't a power of two takes 16 extra bytes: the block then still lies
// at least 16 bytes into its raw block, so the two words before it (the raw block, the size)
// never reach into the allocator's own header, and the block's end stays inside the raw
// block. Every block and word is filled and checked with its neighbours allocated around it.
TEST_F(RuntimeHeapsTest, AlignmentsThatAreNoPowerOfTwoKeepTheWordsBeforeTheBlockInsideIt) {
  const auto before = kernel::RuntimeHeapUseOf();
  struct Placed {
    uint8_t* block;
    size_t size;
    uint8_t fill;
  };
  std::vector<Placed> placed;
  uint8_t fill = 1;
  // Six alignments, four sizes and three copies make 72 blocks, so the fill values 1 to 72 are all
  // different and fit a byte. Past 255 blocks they would repeat, and one block's bytes in another
  // could go unseen.
  for (size_t alignment : {24u, 40u, 48u, 100u, 1000u, 4097u}) {
    for (size_t size : {1u, 40u, 100u, 5000u}) {
      for (int copy = 0; copy < 3; ++copy) {
        auto* block = static_cast<uint8_t*>(kernel::RuntimeHeaps::AllocateAligned(size, alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        uint64_t raw;
        std::memcpy(&raw, block - 8, 8);
        EXPECT_GE(reinterpret_cast<uintptr_t>(block) - 16, raw) << alignment << "/" << size;
        // With alignment 24 and size 40 the end may be at most 80 bytes past the raw address, so
        // the block starts between 16 and 40 bytes into it.
        EXPECT_LE(reinterpret_cast<uintptr_t>(block) + size, raw + 16 + alignment + size);
        std::memset(block, fill, size);
        placed.push_back({block, size, fill++});
      }
    }
  }
  // Checked only after all allocations and fills are done, so that a write that strayed into an
  // earlier block or its size word is caught.
  for (const Placed& p : placed) {
    uint64_t size_word;
    std::memcpy(&size_word, p.block - 16, 8);
    EXPECT_EQ(size_word, p.size + 32);
    for (size_t i = 0; i < p.size; ++i) ASSERT_EQ(p.block[i], p.fill);
  }
  for (const Placed& p : placed) kernel::RuntimeHeaps::Free(p.block);
  EXPECT_EQ(kernel::RuntimeHeapUseOf().physical_bytes, before.physical_bytes);
}

TEST_F(RuntimeHeapsTest, EachBlockReturnsToItsOwnHeap) {
  auto before = kernel::RuntimeHeapUseOf();
  void* user = kernel::RuntimeHeaps::Allocate(5000);
  void* physical = kernel::RuntimeHeaps::AllocateAligned(5000, 8);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(physical, nullptr);
  EXPECT_LT(kernel::GuestAddressOf(user), 0x7F000000u);
  auto during = kernel::RuntimeHeapUseOf();
  EXPECT_GT(during.user_bytes, before.user_bytes);
  EXPECT_GT(during.physical_bytes, before.physical_bytes);
  // Free gets nothing but the pointer and has to find the owning heap from it. The physical figure
  // must stay as it was while the user figure drops back.
  kernel::RuntimeHeaps::Free(user);
  EXPECT_EQ(kernel::RuntimeHeapUseOf().user_bytes, before.user_bytes);
  EXPECT_EQ(kernel::RuntimeHeapUseOf().physical_bytes, during.physical_bytes);
  kernel::RuntimeHeaps::Free(physical);
  EXPECT_EQ(kernel::RuntimeHeapUseOf().physical_bytes, before.physical_bytes);
  kernel::RuntimeHeaps::Free(nullptr);
}

TEST_F(RuntimeHeapsTest, ExhaustionGivesNull) {
  EXPECT_EQ(kernel::RuntimeHeaps::Allocate(kernel::kUserHeapSize), nullptr);
  EXPECT_EQ(kernel::RuntimeHeaps::AllocateAligned(kernel::kPhysicalHeapSize, 8), nullptr);
  // Adding 32 to this size wraps round to 23. Without an overflow check the request would look
  // tiny and succeed.
  EXPECT_EQ(kernel::RuntimeHeaps::AllocateAligned(SIZE_MAX - 8, 16), nullptr);
  EXPECT_EQ(kernel::RuntimeHeaps::Allocate(SIZE_MAX), nullptr);
}

}  // namespace
