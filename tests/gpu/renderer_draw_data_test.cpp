// A draw's index and vertex data: the index bounds and the narrowed range in 64 bits, the ring
// layout, the check of a direct index copy, and on the harness's lavapipe device with the real
// guard behind its counting seam, which ranges become snapshots and which are watched and
// guarded. The process runs with DFMNW_NARROW_VERTICES=1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_data.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/shader_cache.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/guest_memory.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

std::mutex g_mutex;
std::vector<std::pair<GuestRange, std::string>> g_reads;  // what reached the guard as GPU reads
GuardEntryPoints g_real;

std::vector<std::pair<GuestRange, std::string>> TakeReads() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_reads, {});
}

// 16-bit indices at `at` (physical), in guest order for endian mode 2.
void PutIndices16(uint32_t at, const std::vector<uint16_t>& indices) {
  FindGuestMemoryHost();  // the cases without a device read guest memory too
  uint8_t* p = SharedMemory().physicalHost + at;
  for (size_t k = 0; k < indices.size(); ++k) {
    p[2 * k] = static_cast<uint8_t>(indices[k] >> 8);
    p[2 * k + 1] = static_cast<uint8_t>(indices[k]);
  }
}

TEST(DrawData, IndexBoundsLeaveOutRestartAndAddTheOffsetIn64Bits) {
  const uint32_t at = 0x00E00000;
  PutIndices16(at, {7, 0xFFFF, 300, 4, 0xFFFF});
  const IndexSource sixteen{true, at, false, 2};
  struct Case {
    const char* name;
    IndexSource source;
    uint32_t count;
    bool restart;
    uint32_t restartIndex;
    uint32_t offset;
    IndexBounds want;
  } cases[] = {
      {"auto indices from the offset", {}, 10, false, 0, 5, {true, 5, 14}},
      {"restart values left out", sixteen, 5, true, 0xFFFF, 0, {true, 4, 300}},
      {"without restart they count", sixteen, 5, false, 0xFFFF, 0, {true, 4, 0xFFFF}},
      {"the offset added", sixteen, 4, true, 0xFFFF, 1000, {true, 1004, 1300}},
      {"an offset that passes 32 bits", sixteen, 4, true, 0xFFFF, 0xFFFFFFF0u, {true, 0xFFFFFFF4ull, 0x10000011Cull}},
      {"only restart values", {true, at + 2, false, 2}, 1, true, 0xFFFF, 0, {}},
      {"5,000 indices", sixteen, 5000, false, 0, 0, {}},
      {"past the end of guest memory", {true, 0x1FFFFFF0u, false, 2}, 16, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const IndexBounds b = DrawIndexBounds(c.source, c.count, c.restart, c.restartIndex, c.offset);
    EXPECT_EQ(b.known, c.want.known) << c.name;
    if (!b.known || !c.want.known) continue;
    EXPECT_EQ(b.lo, c.want.lo) << c.name;
    EXPECT_EQ(b.hi, c.want.hi) << c.name;
  }
}

// The bounds against IndexSource::At over every count up to 300, in each endian mode, for both
// index sizes and with restart on and off: the vector steps and their tails.
TEST(DrawData, IndexBoundsEqualTheElementRuleForEveryCount) {
  const uint32_t at = 0x00E02000;
  FindGuestMemoryHost();
  uint8_t* p = SharedMemory().physicalHost + at;
  uint32_t seed = 12345;
  for (uint32_t k = 0; k < 1200; ++k) {
    seed = seed * 1103515245u + 12345u;
    p[k] = (seed >> 16) % 7 == 0 ? 0xFF : static_cast<uint8_t>(seed >> 20);
  }
  for (const bool wide : {false, true})
    for (uint32_t endian = 0; endian < 4; ++endian)
      for (const bool restart : {false, true})
        for (uint32_t count = 1; count <= 300; ++count) {
          const IndexSource source{true, at, wide, endian};
          const uint32_t reset = wide ? 0xFFFFFF : 0xFFFF;
          uint64_t lo = ~0ull, hi = 0;
          for (uint32_t k = 0; k < count; ++k) {
            const uint32_t i = source.At(k);
            if (restart && i == reset) continue;
            lo = std::min<uint64_t>(lo, i);
            hi = std::max<uint64_t>(hi, i);
          }
          const IndexBounds b = DrawIndexBounds(source, count, restart, reset, 7);
          ASSERT_EQ(b.known, hi >= lo) << wide << endian << restart << count;
          if (!b.known) continue;
          ASSERT_EQ(b.lo, lo + 7) << wide << " " << endian << " " << restart << " " << count;
          ASSERT_EQ(b.hi, hi + 7) << wide << " " << endian << " " << restart << " " << count;
        }
}

TEST(DrawData, NarrowedRangeHoldsTheDrawsElementsOrStaysWhole) {
  const GuestRange mb{0x01000000, 1 << 20};
  struct Case {
    const char* name;
    IndexBounds bounds;
    uint32_t stride, elementEnd;
    GuestRange want;
  } cases[] = {
      {"indices 100-199 of 32 bytes", {true, 100, 199}, 32, 32, {0x01000000 + 3200, 3200}},
      {"an element ending past its stride", {true, 100, 199}, 32, 64, {0x01000000 + 3200, 3232}},
      {"no bounds", {}, 32, 32, mb},
      {"the whole buffer", {true, 0, 32767}, 32, 32, mb},
      {"past the buffer's end: cut at it", {true, 32700, 40000}, 32, 32, {0x01000000 + 32700 * 32, (32768 - 32700) * 32}},
      {"starting past the end", {true, 40000, 40001}, 32, 32, mb},
      // 0x08000000 x 32 is 2^32: in 32 bits it would start at the buffer's base.
      {"a product that wraps 32 bits", {true, 0x08000000, 0x08000001}, 32, 32, mb},
  };
  for (const Case& c : cases) {
    const GuestRange r = NarrowRange(mb, c.bounds, c.stride, c.elementEnd);
    EXPECT_EQ(r.base, c.want.base) << c.name;
    EXPECT_EQ(r.size, c.want.size) << c.name;
  }
}

TEST(DrawData, RingLayoutPutsIndicesAndSnapshotsOn256ByteBoundaries) {
  DrawSnapshots snaps;
  snaps.ranges[0] = {0x1000, 100};
  snaps.ranges[1] = {0x9000, 65536};
  snaps.count = 2;
  EXPECT_EQ(snaps.Bytes(), 256u + 65536u);
  DrawRingLayout layout{9184, 600, snaps.Bytes()};
  EXPECT_EQ(layout.Request(), 9184u + 856u + 65792u + 256u);
  const uint64_t at = 0x3000000 + 0x1200;
  EXPECT_EQ(layout.IndexOffset(at), at + 9216);
  EXPECT_EQ(layout.SnapshotOffset(at), at + 10240);
  EXPECT_LE(layout.SnapshotOffset(at) + 256 + 65536, at + layout.Request());
  const DrawRingLayout noIndices{0, 0, 256};
  EXPECT_EQ(noIndices.Request(), 512u);
  EXPECT_EQ(noIndices.SnapshotOffset(at), at);
}

TEST(DrawData, IndexCopyCheckPrintsOnlyRealMismatches) {
  const uint32_t at = 0x00E01000;
  PutIndices16(at, {1, 2, 0xFFFF, 3});
  const IndexSource source{true, at, false, 2};
  std::vector<uint8_t> ring(16);
  CopyIndices(ring.data(), source, 4, true, true, 0xFFFF);
  test_support::StderrCapture capture;
  EXPECT_EQ(VerifyIndexCopy(ring.data(), source, 4, true, true, 0xFFFF), 0u);
  ring[6] = 9;  // index 3 becomes 9
  EXPECT_EQ(VerifyIndexCopy(ring.data(), source, 4, true, true, 0xFFFF), 1u);
  EXPECT_EQ(capture.Take(), "[cpverify] index mismatch at 3: 00000009, want 00000003 (32-bit 0, endian 2, restart 1)\n");
}

class DrawRanges : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
    GuardEntryPoints& calls = GuardCalls();
    g_real = calls;
    calls.noteGpuRead = [](uint32_t a, uint32_t n, uint64_t s, const char* reason, bool bounded) {
      {
        std::lock_guard lock(g_mutex);
        g_reads.push_back({{a, n}, reason});
      }
      g_real.noteGpuRead(a, n, s, reason, bounded);
    };
  }
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    bool ready = false;
    renderer_harness::OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    ASSERT_TRUE(ready);
    for (uint32_t& v : Regs().values) v = 0;
    vs.type = 0;
    ps.type = 1;
    TakeReads();
  }
  void TearDown() override {
    renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static RegisterFile& Regs() { return renderer_harness::Registers(); }
  // Vertex fetch constant n of the vertex shader over [base, base + size).
  void Fetch(uint32_t n, uint32_t base, uint32_t size, uint8_t strideDwords = 0, uint8_t endDwords = 0) {
    Regs().values[0x4800 + 2 * n] = base | 3;
    Regs().values[0x4801 + 2 * n] = size;
    vs.translation.vertexFetchSlots[n / 32] |= 1u << (n % 32);
    vs.translation.vertexStride[n] = strideDwords;
    vs.translation.vertexExtent[n] = endDwords;
  }
  DrawSnapshots Ranges(const IndexSource& source = {}, uint32_t count = 3) {
    DrawSnapshots snaps;
    renderer_harness::OnCommandProcessor([&] {
      BeginCommandBuffer();
      snaps = RegisterDrawRanges(vs, ps, source, count, false, 0, false);
    });
    return snaps;
  }
  static uint32_t Fresh() {
    static uint32_t next = 8;
    return (next++) << 21;  // 2 MB apart
  }
  Shader vs, ps;
};

TEST_F(DrawRanges, SmallRangesAreSnapshottedUpToFourAndTheRestWatchedAndGuarded) {
  const uint32_t a = Fresh();
  Fetch(0, a, 65536);                 // at the limit: a snapshot
  Fetch(1, a + 0x20000, 65536 + 4);   // past it: guarded
  Fetch(2, a, 65536);                 // the same range again: nothing more
  Fetch(3, a + 0x40000, 64);
  Fetch(4, a + 0x50000, 64);
  Fetch(5, a + 0x60000, 64);
  Fetch(6, a + 0x70000, 64);          // the fifth small one: guarded
  const DrawSnapshots snaps = Ranges();
  ASSERT_EQ(snaps.count, 4u);
  EXPECT_EQ(snaps.ranges[0].start, a);
  EXPECT_EQ(snaps.ranges[0].size, 65536u);
  EXPECT_EQ(snaps.ranges[3].start, a + 0x60000);
  const auto reads = TakeReads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].first.base, a + 0x20000);
  EXPECT_EQ(reads[0].first.size, 65540u);
  EXPECT_EQ(reads[0].second, "vertices");
  EXPECT_EQ(reads[1].first.base, a + 0x70000);
}

TEST_F(DrawRanges, SnapshotsHoldTheBytesAsTheyWereAtTheDraw) {
  const uint32_t a = Fresh();
  for (uint32_t k = 0; k < 300; ++k) SharedMemory().physicalHost[a + k] = static_cast<uint8_t>(k * 7);
  Fetch(0, a, 300);
  const DrawSnapshots snaps = Ranges();
  ASSERT_EQ(snaps.count, 1u);
  uint32_t redirect[4][4] = {};
  uint64_t at = 0;
  renderer_harness::OnCommandProcessor([&] {
    at = static_cast<uint64_t>(AllocateRing(snaps.Bytes() + 256));
    CopySnapshots(snaps, at, redirect);
  });
  SharedMemory().physicalHost[a] = 0xEE;  // the guest rewrites it after the draw
  EXPECT_EQ(redirect[0][0], a);
  EXPECT_EQ(redirect[0][1], 300u);
  EXPECT_EQ(redirect[0][2], ShaderRingOffset(at));
  EXPECT_EQ(redirect[1][1], 0u) << "unused entries match nothing";
  const uint8_t* ring = RingBytes(at);
  EXPECT_EQ(ring[0], 0);
  EXPECT_EQ(ring[299], static_cast<uint8_t>(299 * 7));
}

TEST_F(DrawRanges, ALargeBufferRewrittenBetweenDrawsIsNarrowedToTheDrawsVertices) {
  const uint32_t a = Fresh();
  const uint32_t indices = a + 0x180000;
  std::vector<uint16_t> list;
  for (uint16_t k = 100; k < 200; ++k) list.push_back(k);
  PutIndices16(indices, list);
  Fetch(0, a, 1 << 20, 8, 16);  // 32-byte vertices, 64 bytes fetched from each
  const IndexSource source{true, indices, false, 2};
  const uint64_t narrowed = DrawCounts().narrowed;
  // First seen: kept whole, and guarded whole.
  EXPECT_EQ(Ranges(source, 100).count, 0u);
  auto reads = TakeReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].first.size, 1u << 20);
  // Unchanged since: still whole.
  EXPECT_EQ(Ranges(source, 100).count, 0u);
  EXPECT_EQ(DrawCounts().narrowed, narrowed);
  // The CPU rewrote it: now only the draw's vertices, small enough for a snapshot once the
  // submissions that read the buffer are done.
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  guard::NoteWrite(a + 0x1000, 4, guard::kWriterHostWrite, 0);
  const DrawSnapshots snaps = Ranges(source, 100);
  ASSERT_EQ(snaps.count, 1u);
  EXPECT_EQ(snaps.ranges[0].start, a + 3200);
  EXPECT_EQ(snaps.ranges[0].size, 199u * 32 + 64 - 3200);
  EXPECT_EQ(DrawCounts().narrowed, narrowed + 1);
  // 5,000 indices have no bounds: the whole buffer again.
  std::vector<uint16_t> many(5000, 150);
  PutIndices16(indices, many);
  EXPECT_EQ(Ranges(source, 5000).count, 0u);
  TakeReads();
}

// Placing the draw in the ring submitted the buffer its ranges were registered for: the
// draw's own submission gets exactly the ranges the first registration guarded, even one that
// a fresh registration would now take as a snapshot (the draw copies only the first's).
TEST_F(DrawRanges, ARegistrationAgainKeepsTheFirstCallsDecisions) {
  const uint32_t a = Fresh();
  Fetch(0, a, 64);            // a GPU write is pending: guarded, not a snapshot
  Fetch(1, a + 0x10000, 64);  // a snapshot
  uint64_t first = 0, second = 0;
  DrawSnapshots snaps, fresh;
  std::vector<std::pair<GuestRange, std::string>> firstReads, againReads;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    first = Slots().nextSubmission;
    guard::NoteGpuWrite(a, 64, first, "resolve");
    snaps = RegisterDrawRanges(vs, ps, {}, 3, false, 0, false);
    firstReads = TakeReads();
    SubmitAndWaitIdle();  // as the ring's submission, and the GPU write is done
    BeginCommandBuffer();
    second = Slots().nextSubmission;
    RegisterDrawRangesAgain();
    againReads = TakeReads();
    fresh = RegisterDrawRanges(vs, ps, {}, 3, false, 0, false);
    TakeReads();
  });
  ASSERT_EQ(snaps.count, 1u);
  EXPECT_EQ(snaps.ranges[0].start, a + 0x10000);
  ASSERT_EQ(firstReads.size(), 1u);
  EXPECT_EQ(firstReads[0].first.base, a);
  ASSERT_GT(second, first);
  ASSERT_EQ(againReads.size(), 1u);
  EXPECT_EQ(againReads[0].first.base, a);
  EXPECT_EQ(againReads[0].first.size, 64u);
  EXPECT_EQ(againReads[0].second, "vertices");
  // What a fresh registration decides now, which the old road took: both are snapshots, so
  // the first range would be neither guarded nor copied for the new submission.
  EXPECT_EQ(fresh.count, 2u);
}

// A range a deferred shadow resolve's guest part will still write is not copied before that
// part runs: it is watched and guarded instead.
TEST_F(DrawRanges, ARangeADeferredShadowResolveStillWritesIsNoSnapshot) {
  const uint32_t a = Fresh();
  Fetch(0, a + 0x100, 64);
  DeferredShadowResolve pending;
  pending.start = a;
  pending.length = 0x1000;
  pending.pending = 1;
  DeferredShadowResolves().push_back(std::move(pending));
  const DrawSnapshots snaps = Ranges();
  DeferredShadowResolves().pop_back();
  EXPECT_EQ(snaps.count, 0u);
  const auto reads = TakeReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].first.base, a + 0x100);
}

TEST_F(DrawRanges, WithoutEagerWritesOnImportedMemoryNothingIsWatchedGuardedOrCopied) {
  const uint32_t a = Fresh();
  Fetch(0, a, 64);
  Fetch(1, a + 0x20000, 0x30000);
  const bool eager = Slots().eagerWrites, copy = SharedMemory().copy;
  Slots().eagerWrites = false;
  SharedMemory().copy = false;
  const DrawSnapshots snaps = Ranges();
  Slots().eagerWrites = eager;
  SharedMemory().copy = copy;
  EXPECT_EQ(snaps.count, 0u);
  EXPECT_TRUE(TakeReads().empty());
}

}  // namespace
}  // namespace gpu::renderer
