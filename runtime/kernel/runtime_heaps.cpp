/*
 * Carves two large blocks out of the page heaps, lays a block heap over each and serves the
 * runtime's allocations from them. InitRuntimeHeaps has to run first: until then the allocation
 * calls return null and the ranges are zero. Plain blocks come from the user heap; aligned ones
 * come from the physical heap and carry their raw pointer just below the address handed out. Free
 * tells the two apart by address alone, which works because the user heap lies lower.
 */
#include "runtime/kernel/runtime_heaps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "runtime/kernel/block_heap.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/page_heap.h"

namespace kernel {
namespace {

struct LockedHeap {
  std::mutex lock;
  BlockHeap* heap = nullptr;
};

LockedHeap g_user;
LockedHeap g_physical;
// Written once at set-up; read without a lock by every handle look-up.
std::atomic<uint32_t> g_user_begin{0};
std::atomic<uint32_t> g_physical_begin{0};
std::once_flag g_init_once;

// Runs under call_once. The begin addresses are stored last, with release order, so a thread that
// loads one with acquire order also sees the set-up done before that store.
void DoInitRuntimeHeaps() {
  // Searched from the top without bounds: in an empty heap the user block lands at 0x6F000000 and
  // the physical one at 0xBC000000.
  uint32_t user = VirtualHeap64K().Allocate(kUserHeapSize, 0x10000, kMemCommit | kMemReserve,
                                            0x04, true, 0, 0);
  uint32_t physical = PhysicalHeap().Allocate(kPhysicalHeapSize, 0x10000,
                                              kMemCommit | kMemReserve, 0x04, true, 0, 0);
  if (user == 0 || physical == 0 || g_guest_memory.base == nullptr) {
    std::fprintf(stderr, "[heap] could not reserve runtime heaps\n");
    std::abort();
  }
  std::lock_guard user_lock(g_user.lock);
  std::lock_guard physical_lock(g_physical.lock);
  g_user.heap = InitBlockHeap(HostAddress(user), kUserHeapSize);
  g_physical.heap = InitBlockHeap(HostAddress(physical), kPhysicalHeapSize);
  g_user_begin.store(user, std::memory_order_release);
  g_physical_begin.store(physical, std::memory_order_release);
  std::fprintf(stderr, "[heap] user %08X-%08X, physical %08X-%08X\n", user,
               user + kUserHeapSize, physical, physical + kPhysicalHeapSize);
}

}  // namespace

size_t LargestUserHeapBlock() { return BlockHeapMaxAllocationOfRange(kUserHeapSize); }

void InitRuntimeHeaps() { std::call_once(g_init_once, DoInitRuntimeHeaps); }

RuntimeHeapRanges RuntimeHeapRangesOf() {
  uint32_t user = g_user_begin.load(std::memory_order_acquire);
  uint32_t physical = g_physical_begin.load(std::memory_order_acquire);
  if (user == 0) return {};
  return {user, user + kUserHeapSize, physical, physical + kPhysicalHeapSize};
}

// The locks are taken one after the other, so the two figures may belong to slightly different
// moments.
RuntimeHeapUse RuntimeHeapUseOf() {
  RuntimeHeapUse use{0, 0};
  {
    std::lock_guard lock(g_user.lock);
    if (g_user.heap != nullptr) use.user_bytes = BlockHeapStatsOf(g_user.heap).allocated;
  }
  std::lock_guard lock(g_physical.lock);
  if (g_physical.heap != nullptr) use.physical_bytes = BlockHeapStatsOf(g_physical.heap).allocated;
  return use;
}

void* RuntimeHeaps::Allocate(size_t size) {
  if (size == 0) size = 1;
  std::lock_guard lock(g_user.lock);
  if (g_user.heap == nullptr) return nullptr;
  return BlockAllocate(g_user.heap, size);
}

void* RuntimeHeaps::AllocateAligned(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  // Bounding both values keeps size + alignment + 16 from overflowing.
  if (size > kPhysicalHeapSize || alignment > kPhysicalHeapSize) return nullptr;  // no wrap below
  if (alignment == 0) alignment = 4096;
  if (alignment <= 16) alignment = 16;
  // An alignment that is no power of two gets 16 extra bytes, so the two words before the
  // block still fit inside the raw block.
  bool power_of_two = (alignment & (alignment - 1)) == 0;
  void* raw;
  {
    std::lock_guard lock(g_physical.lock);
    if (g_physical.heap == nullptr) return nullptr;
    raw = BlockAllocate(g_physical.heap, size + alignment + (power_of_two ? 0 : 16));
  }
  if (raw == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw) + (power_of_two ? 0 : 16);
  // Moves to the next multiple above start, even if start is aligned already, to leave room for
  // the two words: raw 0x1000 with alignment 0x100 gives 0x1100. The block moves at most alignment
  // bytes past start, so its end stays within the size requested above.
  uintptr_t block = (start + alignment) / alignment * alignment;
  uint64_t raw_word = reinterpret_cast<uintptr_t>(raw);
  uint64_t size_word = size + 32;
  // Free reads this word to find the raw block, so an overrun from below that reaches it would
  // send Free to a wrong address.
  std::memcpy(reinterpret_cast<void*>(block - 8), &raw_word, 8);
  std::memcpy(reinterpret_cast<void*>(block - 16), &size_word, 8);
  return reinterpret_cast<void*>(block);
}

// The pointer must be exactly the one handed out. A user block goes back as it is, while a
// physical one is first exchanged for the raw pointer stored 8 bytes below it.
void RuntimeHeaps::Free(void* pointer) {
  if (pointer == nullptr) return;
  // The user heap lies wholly below the physical heap's control block.
  if (pointer < static_cast<void*>(g_physical.heap)) {
    std::lock_guard lock(g_user.lock);
    BlockFree(g_user.heap, pointer);
    return;
  }
  uint64_t raw_word;
  std::memcpy(&raw_word, static_cast<uint8_t*>(pointer) - 8, 8);
  std::lock_guard lock(g_physical.lock);
  BlockFree(g_physical.heap, reinterpret_cast<void*>(raw_word));
}

}  // namespace kernel
