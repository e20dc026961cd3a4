// Scenario "memory": the virtual-memory, physical-memory and pool imports on the page
// heaps, with their answers read back from the big-endian records they write.

#include "sample/title/scenario_call.h"

namespace {

using sample::CallImport;

constexpr uint32_t kBase = sample::kScratch + 0x1000;    // base address word
constexpr uint32_t kSize = sample::kScratch + 0x1004;    // size word
constexpr uint32_t kOld = sample::kScratch + 0x1008;     // old protect word
constexpr uint32_t kRecord = sample::kScratch + 0x1010;  // 28-byte region record
constexpr uint32_t kStats = sample::kScratch + 0x1040;   // 104-byte statistics record

constexpr uint32_t kCommit = 0x1000;
constexpr uint32_t kReset = 0x80000;
constexpr uint32_t kDecommit = 0x4000;
constexpr uint32_t kRelease = 0x8000;
constexpr uint32_t kLargePages = 0x20000000;
constexpr uint32_t kReadOnly = 0x02;
constexpr uint32_t kReadWrite = 0x04;
constexpr uint32_t kInvalidParameter = 0xC000000D;

}  // namespace

PPC_FUNC_IMPL(sub_82140000) {
  uint32_t block = 0, physical = 0, small = 0, pool = 0, tagged = 0, free_before = 0;

  // One byte of large pages: a whole 64 KB page from the 64 KB heap.
  PPC_STORE_U32(kBase, 0);
  PPC_STORE_U32(kSize, 1);
  SAMPLE_CHECK(1, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140010,
                             {kBase, kSize, kCommit | kLargePages, kReadWrite}) == 0);
  block = PPC_LOAD_U32(kBase);
  SAMPLE_CHECK(2, block % 0x10000 == 0 && block >= 0x40000000 && block < 0x7F000000 &&
                      PPC_LOAD_U32(kSize) == 0x10000);
  PPC_STORE_U32(kSize, 0);
  SAMPLE_CHECK(3, CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x82140020,
                             {kBase, kSize, kRelease}) == 0 &&
                      PPC_LOAD_U32(kSize) == 0x10000);

  // A base inside a page: the allocation starts at the page, in whole pages.
  PPC_STORE_U32(kBase, 0x40001234);
  PPC_STORE_U32(kSize, 0x10);
  SAMPLE_CHECK(4, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140030,
                             {kBase, kSize, kCommit, kReadWrite}) == 0);
  SAMPLE_CHECK(5, PPC_LOAD_U32(kBase) == 0x40000000 && PPC_LOAD_U32(kSize) == 0x10000);
  CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x82140040, {kBase, 0, kRelease});

  // The physical region isn't the virtual imports'.
  PPC_STORE_U32(kBase, 0xA0001000);
  PPC_STORE_U32(kSize, 0x1000);
  SAMPLE_CHECK(6, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140050,
                             {kBase, kSize, kCommit, kReadWrite}) == kInvalidParameter);
  SAMPLE_CHECK(7, CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x82140060,
                             {kBase, kSize, kRelease}) == kInvalidParameter);

  // MEM_RESET alone succeeds and touches nothing; with another bit it is refused.
  PPC_STORE_U32(kBase, 0);
  PPC_STORE_U32(kSize, 0x1000);
  SAMPLE_CHECK(8, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140070,
                             {kBase, kSize, kReset | kCommit, kReadWrite}) == kInvalidParameter);
  SAMPLE_CHECK(9, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140080,
                             {kBase, kSize, kReset, kReadWrite}) == 0 &&
                      PPC_LOAD_U32(kBase) == 0 && PPC_LOAD_U32(kSize) == 0x1000);

  // The size word is signed: 0xFFFFF000 is one page.
  PPC_STORE_U32(kSize, 0xFFFFF000);
  SAMPLE_CHECK(10, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x82140090,
                              {kBase, kSize, kCommit, kReadWrite}) == 0 &&
                       PPC_LOAD_U32(kSize) == 0x1000);
  small = PPC_LOAD_U32(kBase);
  SAMPLE_CHECK(11, small >= 0x00010000 && small < 0x40000000 && small % 0x1000 == 0);

  // Written, decommitted and committed again, it reads zero.
  PPC_STORE_U32(small + 0x10, 0xDEADBEEF);
  PPC_STORE_U32(kSize, 0x1000);
  SAMPLE_CHECK(12, CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x821400A0,
                              {kBase, kSize, kDecommit}) == 0);
  SAMPLE_CHECK(13, CallImport(ctx, base, sample::kNtAllocateVirtualMemory, 0x821400B0,
                              {kBase, kSize, kCommit, kReadWrite}) == 0 &&
                       PPC_LOAD_U32(kBase) == small && PPC_LOAD_U32(small + 0x10) == 0);
  PPC_STORE_U32(kSize, 0);
  SAMPLE_CHECK(14, CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x821400C0,
                              {kBase, kSize, kDecommit}) == 0xC0000001);

  // Protection: the old value comes back; execute bits are never kept.
  PPC_STORE_U32(kSize, 0x1000);
  SAMPLE_CHECK(15, CallImport(ctx, base, sample::kNtProtectVirtualMemory, 0x821400D0,
                              {kBase, kSize, kReadOnly, kOld}) == 0 &&
                       PPC_LOAD_U32(kOld) == kReadWrite);
  SAMPLE_CHECK(16, CallImport(ctx, base, sample::kNtProtectVirtualMemory, 0x821400E0,
                              {kBase, kSize, 0x40, kOld}) == 0 &&
                       PPC_LOAD_U32(kOld) == kReadOnly);
  SAMPLE_CHECK(17, CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x821400F0, {small}) == 0);
  CallImport(ctx, base, sample::kNtProtectVirtualMemory, 0x82140100,
             {kBase, kSize, kReadWrite, 0});

  // The region record of a committed page, asked for inside it.
  SAMPLE_CHECK(18, CallImport(ctx, base, sample::kNtQueryVirtualMemory, 0x82140110,
                              {small + 0x10, kRecord}) == 0);
  SAMPLE_CHECK(19, PPC_LOAD_U32(kRecord + 0) == small && PPC_LOAD_U32(kRecord + 4) == small &&
                       PPC_LOAD_U32(kRecord + 8) == kReadWrite &&
                       PPC_LOAD_U32(kRecord + 12) == 0x1000 &&
                       PPC_LOAD_U32(kRecord + 16) == kCommit &&
                       PPC_LOAD_U32(kRecord + 20) == kReadWrite);
  SAMPLE_CHECK(20, PPC_LOAD_U8(kRecord + 24) == 0x00 && PPC_LOAD_U8(kRecord + 25) == 0x02 &&
                       PPC_LOAD_U8(kRecord + 26) == 0x00 && PPC_LOAD_U8(kRecord + 27) == 0x00);
  SAMPLE_CHECK(21, CallImport(ctx, base, sample::kNtQueryVirtualMemory, 0x82140120,
                              {0xC0001000, kRecord}) == kInvalidParameter);
  SAMPLE_CHECK(22, CallImport(ctx, base, sample::kNtFreeVirtualMemory, 0x82140130,
                              {kBase, 0, kRelease}) == 0);

  // Statistics before physical allocations.
  PPC_STORE_U32(kStats, 104);
  SAMPLE_CHECK(23, CallImport(ctx, base, sample::kMmQueryStatistics, 0x82140140, {kStats}) == 0 &&
                       PPC_LOAD_U32(kStats + 4) == 0x00020000 &&
                       PPC_LOAD_U32(kStats + 100) == 0x0001FFFF);
  free_before = PPC_LOAD_U32(kStats + 12);

  // 64 KB pages from the top of an allowed range; a plain block aligned to its page.
  physical = CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x82140150,
                        {0, 0x1000, kReadWrite | kLargePages, 0, 0x0FFFFFFF, 0});
  SAMPLE_CHECK(24, physical == 0xAFFF0000);
  block = CallImport(ctx, base, sample::kMmAllocatePhysicalMemory, 0x82140160,
                     {0, 0x2000, kReadWrite});
  SAMPLE_CHECK(25, block >= 0xA0000000 && block < 0xC0000000 && block % 0x1000 == 0);
  SAMPLE_CHECK(26, CallImport(ctx, base, sample::kMmQueryAllocationSize, 0x82140170, {block}) == 0x2000 &&
                       CallImport(ctx, base, sample::kMmQueryAllocationSize, 0x82140180,
                                  {physical}) == 0x10000);
  SAMPLE_CHECK(27, CallImport(ctx, base, sample::kMmAllocatePhysicalMemoryEx, 0x82140190,
                              {0, 0x1000, kReadWrite, 0, 0xFFFFFFFF, 0xFFFFFFFF}) == 0);
  SAMPLE_CHECK(28, CallImport(ctx, base, sample::kMmAllocatePhysicalMemory, 0x821401A0,
                              {0, 0x1000, 0x40}) == 0);

  // One page through the three views: one physical offset, one set of bytes.
  for (uint32_t view = 0; view < 3; ++view) {
    SAMPLE_CHECK(29, CallImport(ctx, base, sample::kMmGetPhysicalAddress, 0x821401B0,
                                {block + view * 0x20000000}) == (block & 0x1FFFFFFF));
  }
  PPC_STORE_U32(block + 8, 0x12345678);
  SAMPLE_CHECK(30, PPC_LOAD_U32(block + 0x20000008) == 0x12345678 &&
                       PPC_LOAD_U32(block + 0x40000008) == 0x12345678);

  // Protections outside and inside the heaps.
  SAMPLE_CHECK(31, CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x821401C0, {0x82000000}) == kReadWrite &&
                       CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x821401D0,
                                  {block + 0x20000000}) == 0 &&
                       CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x821401E0, {block}) == kReadWrite);
  CallImport(ctx, base, sample::kMmSetAddressProtect, 0x821401F0, {block, 0x1000, kReadOnly | 0x10});
  SAMPLE_CHECK(32, CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x82140200, {block}) == kReadOnly &&
                       CallImport(ctx, base, sample::kMmQueryAddressProtect, 0x82140210,
                                  {block + 0x1000}) == kReadWrite);

  // Free physical pages fall by what was taken; a first word in the wrong byte order is
  // refused and nothing is written.
  PPC_STORE_U32(kStats, 104);
  SAMPLE_CHECK(33, CallImport(ctx, base, sample::kMmQueryStatistics, 0x82140220, {kStats}) == 0 &&
                       PPC_LOAD_U32(kStats + 12) == free_before - 0x12);
  PPC_STORE_U32(kStats, 0x68000000);
  PPC_STORE_U32(kStats + 12, 0);
  SAMPLE_CHECK(34, CallImport(ctx, base, sample::kMmQueryStatistics, 0x82140230, {kStats}) == 0xC0000023 &&
                       PPC_LOAD_U32(kStats + 12) == 0);
  CallImport(ctx, base, sample::kMmFreePhysicalMemory, 0x82140240, {0, physical});
  CallImport(ctx, base, sample::kMmFreePhysicalMemory, 0x82140250, {0, block});
  PPC_STORE_U32(kStats, 104);
  CallImport(ctx, base, sample::kMmQueryStatistics, 0x82140260, {kStats});
  SAMPLE_CHECK(35, PPC_LOAD_U32(kStats + 12) == free_before);

  // Pool blocks: whole pages of the 4 KB heap.
  pool = CallImport(ctx, base, sample::kExAllocatePool, 0x82140270, {100});
  tagged = CallImport(ctx, base, sample::kExAllocatePoolWithTag, 0x82140280, {0x1800, 0x54455354});
  SAMPLE_CHECK(36, pool != 0 && pool % 0x1000 == 0 && pool < 0x40000000 && tagged != 0);
  SAMPLE_CHECK(37, CallImport(ctx, base, sample::kMmQueryAllocationSize, 0x82140290, {pool}) == 0x1000 &&
                       CallImport(ctx, base, sample::kMmQueryAllocationSize, 0x821402A0,
                                  {tagged}) == 0x2000);
  SAMPLE_CHECK(38, CallImport(ctx, base, sample::kExAllocatePool, 0x821402B0, {0}) == 0);
  CallImport(ctx, base, sample::kExFreePool, 0x821402C0, {pool});
  CallImport(ctx, base, sample::kExFreePool, 0x821402D0, {tagged});
  SAMPLE_CHECK(39, CallImport(ctx, base, sample::kMmQueryAllocationSize, 0x821402E0, {pool}) == 0);

  ctx.r3.u64 = 0;
done:;
}
