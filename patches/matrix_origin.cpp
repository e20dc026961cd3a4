#include "patches/matrix_origin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "patches/patches.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_code.h"

PPC_FUNC(__imp__sub_824F0418);

namespace patches {
namespace {

constexpr int kSlots = 65536;
constexpr uint64_t kFrameReach = 65536;  // a caller's frame lies at most this far above
constexpr uint32_t kCodeStart = 0x82000000;
constexpr uint32_t kCodeEnd = 0x82CFFFFF;
// Frames walked at most: the walk skips return addresses outside the code, and a stack of
// the game's own can't make it run on.
constexpr int kMaxFrames = 64;
constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Written by game threads and read by the renderer: the hash is cleared first and written
// last, and a reader checks it again after copying.
struct Slot {
  std::atomic<uint64_t> hash{0};
  std::atomic<uint32_t> chain[kMatrixChainLength];
  std::atomic<uint32_t> count{0};
};
Slot g_slots[kSlots];
std::atomic<uint64_t> g_recorded{0};
std::atomic<bool> g_on{IsMatrixOriginLogOn()};

Slot& SlotOf(uint64_t hash) { return g_slots[((hash >> 29) ^ hash) & 0xFFFF]; }

void ClearTable() {
  for (Slot& slot : g_slots) slot.hash.store(0, std::memory_order_relaxed);
  g_recorded = 0;
}

// A big-endian word of the guest stack; false when it would run past the end of the 4 GB space.
bool StackWord(uint8_t* base, uint64_t address, uint32_t* out) {
  if (address > 0xFFFFFFFCull) return false;
  *out = ppc::LoadBig<uint32_t>(base, static_cast<uint32_t>(address));
  return true;
}

MatrixOrigin WalkChain(const PPCContext& ctx, uint8_t* base) {
  MatrixOrigin origin;
  origin.chain[origin.count++] = static_cast<uint32_t>(ctx.lr);
  uint64_t frame = ctx.r1.u32;
  for (int walked = 0; walked < kMaxFrames && origin.count < kMatrixChainLength; ++walked) {
    uint32_t back;
    if (!StackWord(base, frame, &back)) break;
    if (back <= frame || back - frame > kFrameReach) break;  // 64-bit: no wrap past 2^32
    uint32_t saved;
    if (!StackWord(base, uint64_t{back} - 8, &saved)) break;
    if (saved >= kCodeStart && saved <= kCodeEnd) origin.chain[origin.count++] = saved;
    frame = back;
  }
  return origin;
}

const std::vector<uint32_t>& FunctionStarts() {
  static const std::vector<uint32_t> starts = [] {
    std::vector<uint32_t> list;
    for (const cpu::FunctionMapping* f = cpu::StaticFunctionTable(); f != nullptr && f->guest != 0; ++f)
      list.push_back(static_cast<uint32_t>(f->guest));
    std::sort(list.begin(), list.end());
    return list;
  }();
  return starts;
}

}  // namespace

uint64_t HashMatrix(const uint32_t words[16]) {
  uint64_t hash = kFnvStart;
  for (int k = 0; k < 16; ++k) {
    hash ^= words[k];
    hash *= kFnvPrime;
  }
  return hash | 1;
}

void RecordMatrixOrigin(PPCContext& ctx, uint8_t* base) {
  const uint32_t matrix = ctx.r3.u32;  // the body may change r3
  if (!g_on.load(std::memory_order_relaxed) || matrix == 0) {
    __imp__sub_824F0418(ctx, base);
    return;
  }
  const MatrixOrigin origin = WalkChain(ctx, base);
  __imp__sub_824F0418(ctx, base);
  if (uint64_t{matrix} + 112 > 0x100000000ull) return;  // rows past the end of the 4 GB space
  uint32_t words[16];
  for (uint32_t row = 0; row < 4; ++row)
    for (uint32_t col = 0; col < 4; ++col)
      words[4 * row + col] = ppc::LoadBig<uint32_t>(base, matrix + 32 * row + 4 * col);
  const uint64_t hash = HashMatrix(words);
  g_recorded.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = SlotOf(hash);
  slot.hash.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (uint32_t k = 0; k < kMatrixChainLength; ++k) slot.chain[k].store(origin.chain[k], std::memory_order_relaxed);
  slot.count.store(origin.count, std::memory_order_relaxed);
  slot.hash.store(hash, std::memory_order_release);
}

bool FindMatrixOrigin(uint64_t hash, MatrixOrigin* out) {
  Slot& slot = SlotOf(hash);
  if (hash == 0 || slot.hash.load(std::memory_order_acquire) != hash) return false;
  MatrixOrigin copy;
  copy.count = std::min<uint32_t>(slot.count.load(std::memory_order_relaxed), kMatrixChainLength);
  for (uint32_t k = 0; k < copy.count; ++k) copy.chain[k] = slot.chain[k].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (slot.hash.load(std::memory_order_relaxed) != hash) return false;  // rewritten meanwhile
  *out = copy;
  return true;
}

std::string FormatMatrixOrigin(const MatrixOrigin& origin) {
  if (origin.count == 0) return "unknown";
  const std::vector<uint32_t>& starts = FunctionStarts();
  std::string text;
  for (uint32_t k = 0; k < std::min<uint32_t>(origin.count, kMatrixChainLength); ++k) {
    const uint32_t a = origin.chain[k];
    if (k > 0) text += " <- ";
    char item[32];
    // a - 4 in 32 bits would wrap below 4 and name the last function.
    auto after = a >= 4 ? std::upper_bound(starts.begin(), starts.end(), a - 4) : starts.begin();
    if (after == starts.begin()) {
      std::snprintf(item, sizeof item, "%08X", a);
    } else {
      const uint32_t start = *(after - 1);
      std::snprintf(item, sizeof item, "sub_%08X+0x%X", start, a - start);
    }
    text += item;
  }
  return text;
}

uint64_t MatrixOriginCount() { return g_recorded.load(std::memory_order_relaxed); }

void SetMatrixOriginLogForTesting(bool on) {
  ClearTable();
  g_on = on;
}

}  // namespace patches

PPC_FUNC(sub_824F0418) { patches::RecordMatrixOrigin(ctx, base); }
