/*
 * Decides how the guest memory a draw reads reaches its shaders. RegisterDrawRanges walks the
 * vertex fetch constants of both shaders; a large range may first be cut to the vertices the draw
 * uses, then a range becomes a ring snapshot or is watched and guarded in place. CopySnapshots
 * later writes the snapshots to the ring and fills the redirect table, while
 * RegisterDrawRangesAgain repeats the guarded list for a newer submission. That list and the table
 * of rewritten buffers outlive the call, so the repeat has to come before the next draw's
 * registration.
 */
#include "gpu/renderer/draw_data.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "patches/frame_hooks.h"

namespace gpu::renderer {
namespace {

// The dynamic-range table: a large vertex buffer seen rewritten by the CPU between draws.
struct DynamicRange {
  uint32_t base = 0;
  uint32_t size = 0;
  // Write sequence at the last look; only writes after it count against the range.
  uint64_t sequence = 0;
  // Sticky: once set, it holds until a different range takes over the entry.
  bool dynamic = false;
};
DynamicRange g_dynamic[256];

// Whether the range is one the draw keeps whole: a buffer not known to be rewritten.
bool KeptWhole(uint32_t firstDword, const GuestRange& range) {
  // Indexed by bits 12-19 of the fetch constant's first dword, without chaining: bases 0x00101000
  // and 0x00201000 both land in entry 1 and replace each other, and each replacement starts again
  // as kept whole.
  DynamicRange& d = g_dynamic[(firstDword >> 12) & 0xFFu];
  const uint64_t now = guard::WriteSequence();
  if (d.base != range.base || d.size != range.size) {
    d = {range.base, range.size, now, false};
    return true;
  }
  // One rewrite seen between two looks is enough. A buffer is thus kept whole at its first draw,
  // and narrowed from the first later draw that finds it written.
  if (!d.dynamic && guard::WrittenSince(range.base, range.size, d.sequence)) d.dynamic = true;
  d.sequence = now;
  return !d.dynamic;
}

// The smallest and largest of `count` 16-bit indices (modes 1 and 2 swap each one's bytes;
// modes 0 and 3 only reorder the indices of a word), restart values left out, sixteen a step:
// a restart value counts as 0xFFFF for the smallest and 0 for the largest. False when every
// index was a restart value.
bool Bounds16(const uint8_t* p, uint32_t count, bool swap, bool restart, uint16_t restartIndex, uint32_t& lo,
              uint32_t& hi) {
  // The shuffle works within each 128-bit half, so the 16-byte pattern stands twice.
  const __m256i swapBytes =
      _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12,
                       15, 14);
  const __m256i reset = _mm256_set1_epi16(static_cast<short>(restartIndex));
  // The starting values are neutral: any index is at most 0xFFFF and at least 0, so the first real
  // one replaces them.
  __m256i low = _mm256_set1_epi16(-1), high = _mm256_setzero_si256(), restarts = _mm256_setzero_si256();
  uint32_t k = 0;
  for (; k + 16 <= count; k += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * k));
    if (swap) v = _mm256_shuffle_epi8(v, swapBytes);
    if (restart) {
      // A matching lane is all ones, which is -1 as a number: subtracting it adds one to that
      // lane's count.
      const __m256i isReset = _mm256_cmpeq_epi16(v, reset);
      restarts = _mm256_sub_epi16(restarts, isReset);  // counts per lane, at most 4096 / 16
      low = _mm256_min_epu16(low, _mm256_or_si256(v, isReset));
      high = _mm256_max_epu16(high, _mm256_andnot_si256(isReset, v));
    } else {
      low = _mm256_min_epu16(low, v);
      high = _mm256_max_epu16(high, v);
    }
  }
  alignas(32) uint16_t lows[16], highs[16], resets[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
  _mm256_store_si256(reinterpret_cast<__m256i*>(resets), restarts);
  uint32_t l = 0xFFFF, h = 0, skipped = 0;
  for (int j = 0; j < 16; ++j) {
    l = std::min<uint32_t>(l, lows[j]);
    h = std::max<uint32_t>(h, highs[j]);
    skipped += resets[j];
  }
  // The last count % 16 indices go one by one, so no load passes the end of the buffer: 35 indices
  // take two wide steps and three single ones.
  for (; k < count; ++k) {
    const uint16_t i = swap ? static_cast<uint16_t>(__builtin_bswap16(Load16(p + 2 * k))) : Load16(p + 2 * k);
    if (restart && i == restartIndex) {
      ++skipped;
      continue;
    }
    l = std::min<uint32_t>(l, i);
    h = std::max<uint32_t>(h, i);
  }
  lo = l;
  hi = h;
  return skipped < count;
}

// The ranges the last RegisterDrawRanges watched and guarded instead of snapshotting.
struct GuardedRange {
  uint32_t base;
  uint32_t size;
  // Kept as a pointer for the repeat, so it must outlive the list; the callers pass string
  // literals.
  const char* reason;
};
std::vector<GuardedRange>& LastGuarded() {
  static auto* ranges = new std::vector<GuardedRange>();  // "dfmnw-cp"'s, which may outlive main
  return *ranges;
}

void WatchAndGuard(uint32_t base, uint32_t size, const char* reason) {
  WatchRange(base, size);
  GuardRange(base, size, false, reason, 0);
  LastGuarded().push_back({base, size, reason});
}

// State shared by all ranges of one draw. It refers to the caller's IndexSource and must not
// outlive it.
struct RangeWork {
  const IndexSource& source;
  uint32_t count;
  bool restart;
  uint32_t restartIndex;
  // The index scan runs at the first range that needs it and serves the later ones of both
  // shaders, even when it found no bounds.
  bool boundsTaken = false;
  IndexBounds bounds;
  DrawSnapshots snapshots;
};

// Narrowing comes first, because a large buffer cut to a few vertices may then fit a snapshot.
// What doesn't qualify as a snapshot, or comes after four are taken, is guarded instead.
void TakeRange(RangeWork& w, const Shader& shader, bool vertexShader, const uint32_t* registers, uint32_t constant) {
  GuestRange range = VertexFetchRange(registers, constant);
  const auto& t = shader.translation;
  // One bit per fetch constant, 32 to a word: constant 37 is bit 5 of word 1.
  const bool neverNarrow = (t.irregularVertexSlots[constant / 32] >> (constant % 32) & 1u) != 0;
  // KeptWhole stands last because it updates the table as it answers; it should see only ranges
  // that could be narrowed. Draws without indices skip it, as their bounds need no index scan.
  if (vertexShader && range.size > kSnapshotBytes && !neverNarrow && t.vertexStride[constant] != 0 &&
      t.vertexExtent[constant] != 0 && NarrowVerticesOn() &&
      (!w.source.indexed || !KeptWhole(registers[0x4800 + 2 * constant], range))) {
    if (!w.boundsTaken) {
      w.bounds = DrawIndexBounds(w.source, w.count, w.restart, w.restartIndex, registers[0x2102]);
      w.boundsTaken = true;
    }
    const GuestRange narrowed = NarrowRange(range, w.bounds, 4u * t.vertexStride[constant], 4u * t.vertexExtent[constant]);
    if (narrowed.base != range.base || narrowed.size != range.size) ++DrawCounts().narrowed;
    range = narrowed;
  }
  if (range.size == 0) return;
  DrawSnapshots& snaps = w.snapshots;
  for (uint32_t k = 0; k < snaps.count; ++k)
    if (snaps.ranges[k].start == range.base && snaps.ranges[k].size == range.size) return;
  // A range a deferred shadow resolve still writes is read from memory after its guest part
  // has run (before the draw), never copied before.
  if (range.size <= kSnapshotBytes && Slots().eagerWrites && snaps.count < kMostSnapshots &&
      !guard::PendingGpuUse(range.base, range.size) && !guard::HasShadowChanges(range.base, range.size) &&
      !DeferredShadowWritePending(range.base, range.base + range.size)) {
    snaps.ranges[snaps.count++] = {range.base, range.size};
    return;
  }
  WatchAndGuard(range.base, range.size, "vertices");
}

// Each step handles the lowest set bit and clears it, so the constants come in ascending order,
// three words covering 0 to 95.
void TakeShaderRanges(RangeWork& w, const Shader& shader, bool vertexShader, const uint32_t* registers) {
  const auto& slots = shader.translation.vertexFetchSlots;
  for (uint32_t word = 0; word < 3; ++word)
    for (uint32_t mask = slots[word]; mask != 0; mask &= mask - 1)
      TakeRange(w, shader, vertexShader, registers, word * 32 + static_cast<uint32_t>(__builtin_ctz(mask)));
}

}  // namespace

// With restart on, the restart index alone decides and the indices aren't scanned.
bool KeepsNarrow(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex) {
  if (restart) return restartIndex == 0xFFFF;
  return !HoldsFfff(source, count);
}

// The base is at most 0x1FFFFFFC, so the subtraction can't wrap. Base 0x1FFFF000 with size 0x10000
// is cut to 0x1000.
GuestRange VertexFetchRange(const uint32_t* registers, uint32_t constant) {
  const uint32_t base = registers[0x4800 + 2 * constant] & 0x1FFFFFFCu;
  uint32_t size = registers[0x4801 + 2 * constant] & 0x03FFFFFCu;
  if (size > 0x20000000u - base) size = 0x20000000u - base;
  return {base, size};
}

// A set variable decides alone: any value not starting with "1" turns narrowing off, whatever the
// hooks say. The answer is kept for the run.
bool NarrowVerticesOn() {
  static const bool on = [] {
    const char* text = std::getenv("DFMNW_NARROW_VERTICES");
    const bool narrow = text != nullptr ? text[0] == '1' : patches::FrameStatsHookOn();
    if (narrow) std::fputs("[renderer] large dynamic vertex buffers copied or guarded as each draw's vertices only\n", stderr);
    return narrow;
  }();
  return on;
}

IndexBounds DrawIndexBounds(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex,
                            uint32_t indexOffset) {
  IndexBounds b;
  if (count == 0) return b;
  // Vertices run on from the offset: offset 10 and count 6 give 10 to 15. The zero count returned
  // above would make this wrap.
  if (!source.indexed) return {true, indexOffset, uint64_t{indexOffset} + count - 1};
  if (count > 4096 || uint64_t{source.address} + source.Bytes(count) > 0x20000000u) return b;
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  bool any = false;
  if (source.wide) {
    const uint8_t* p = GuestBytes(source.address & 0x1FFFFFFCu);
    for (uint32_t k = 0; k < count; ++k) {
      // Swapped before masking, so that the 24 bits kept are the index's low ones in host order.
      const uint32_t w = EndianSwap(Load32(p + 4 * k), source.endian) & 0xFFFFFFu;
      if (restart && w == restartIndex) continue;
      any = true;
      lo = std::min(lo, w);
      hi = std::max(hi, w);
    }
  } else {
    // A restart index above 0xFFFF matches no 16-bit index, so restart is switched off for it; the
    // cast alone would turn 0x10005 into 5 and drop real indices.
    any = Bounds16(GuestBytes(source.address & 0x1FFFFFFEu), count, source.endian == 1 || source.endian == 2,
                   restart && restartIndex <= 0xFFFF, static_cast<uint16_t>(restartIndex), lo, hi);
  }
  if (!any) return b;
  return {true, uint64_t{lo} + indexOffset, uint64_t{hi} + indexOffset};
}

// With indices 100 to 199, stride 32 and element end 32, a 1 MB range becomes 3,200 bytes starting
// 3,200 bytes in. Unknown bounds leave it whole.
GuestRange NarrowRange(GuestRange range, const IndexBounds& bounds, uint32_t stride, uint32_t elementEnd) {
  if (!bounds.known) return range;
  // 64 bits: a 24-bit index plus a 32-bit offset times the stride passes 32 bits.
  const uint64_t start = bounds.lo * stride;
  // An element may reach past its stride: with stride 16 and element end 24, the last one needs 8
  // bytes more than the stride covers.
  const uint64_t end = bounds.hi * stride + std::max(stride, elementEnd);
  const uint64_t size = range.size;
  if (start < size && end > start && std::min(end, size) - start < size)
    return {range.base + static_cast<uint32_t>(start), static_cast<uint32_t>(std::min(end, size) - start)};
  return range;
}

DrawSnapshots RegisterDrawRanges(const Shader& vertex, const Shader& pixel, const IndexSource& source, uint32_t count,
                                 bool restart, uint32_t restartIndex, bool rectangleList) {
  RangeWork w{source, count, restart, restartIndex, false, {}, {}};
  // Cleared before the early return, so that a later repeat can't guard the ranges of an earlier
  // draw.
  LastGuarded().clear();
  if (!Slots().eagerWrites && !SharedMemory().copy) return w.snapshots;
  const uint32_t* registers = TheRenderer().registers->values;
  TakeShaderRanges(w, vertex, true, registers);
  TakeShaderRanges(w, pixel, false, registers);
  if (rectangleList && source.indexed) WatchAndGuard(source.address, source.Bytes(count), "indices");
  return w.snapshots;
}

// Replays the list instead of choosing again: KeptWhole and the guard's state may have moved on,
// and a different choice would no longer fit the snapshots already returned. The list stays, so
// this may run more than once.
void RegisterDrawRangesAgain() {
  for (const GuardedRange& range : LastGuarded()) {
    WatchRange(range.base, range.size);
    GuardRange(range.base, range.size, false, range.reason, 0);
  }
}

// Entries of vfRedirect past the snapshot count are left as the caller set them.
void CopySnapshots(const DrawSnapshots& snapshots, uint64_t ringOffset, uint32_t vfRedirect[4][4]) {
  uint64_t at = ringOffset;
  for (uint32_t k = 0; k < snapshots.count; ++k) {
    const VertexSnapshot& snap = snapshots.ranges[k];
    std::memcpy(RingBytes(at), GuestBytes(snap.start), snap.size);
    vfRedirect[k][0] = snap.start;
    vfRedirect[k][1] = snap.size;
    vfRedirect[k][2] = ShaderRingOffset(at);
    vfRedirect[k][3] = 0;
    // Must pad as DrawSnapshots::Bytes does, or the copies outgrow the request: sizes 100 and 300
    // lie at 0 and 256 and take 768 bytes.
    at += (uint64_t{snap.size} + 255) & ~uint64_t{255};
  }
  DrawCounts().snapshotBytes += snapshots.Bytes();
}

bool IndexCopyVerifyOn() {
  static const bool on = std::getenv("DFMNW_CP_OPT_VERIFY") != nullptr;
  return on;
}

// Both sides are brought to one form before comparing: a restart becomes 0xFFFFFFFF whether it was
// 0xFFFF in a narrow copy or the guest's own restart index. With restart off, 0xFFFF stays an
// ordinary index.
uint32_t VerifyIndexCopy(const void* ring, const IndexSource& source, uint32_t count, bool narrow, bool restart,
                         uint32_t restartIndex) {
  static uint64_t verified = 0;
  static uint64_t mismatches = 0;
  uint32_t found = 0;
  const auto* bytes = static_cast<const uint8_t*>(ring);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t have = narrow ? Load16(bytes + 2 * k) : Load32(bytes + 4 * k);
    if (narrow && restart && have == 0xFFFF) have = 0xFFFFFFFFu;
    uint32_t want = source.At(k);
    if (restart && want == restartIndex) want = 0xFFFFFFFFu;
    if (have == want) continue;
    ++found;
    if (mismatches++ < 10)
      std::fprintf(stderr, "[cpverify] index mismatch at %u: %08X, want %08X (32-bit %d, endian %u, restart %d)\n", k,
                   have, want, source.wide ? 1 : 0, source.endian, restart ? 1 : 0);
  }
  if (++verified % 100000 == 0)
    std::fprintf(stderr, "[cpverify] %llu indexed draws checked, %llu mismatches\n",
                 static_cast<unsigned long long>(verified), static_cast<unsigned long long>(mismatches));
  return found;
}

}  // namespace gpu::renderer
