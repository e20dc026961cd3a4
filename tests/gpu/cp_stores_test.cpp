// Deferred guest-memory stores: jobs held back as the GPU-done thread would run them, and
// jobs at once as a renderer without a device runs them.
#include <gtest/gtest.h>

#include "gpu/pending_stores.h"
#include "tests/gpu/cp_fixture.h"

namespace {

using namespace cp_test;
using Jobs = test_support::RecordingRenderer::Jobs;

// Checks that a queued store becomes a renderer job plus a pending entry, which
// gpu::FindPendingStore returns until the job has written guest memory. Holding the jobs back lets
// a test look at memory and entry between two jobs. The newest store to an address owns the entry:
// an older job writes its own value but must leave the entry in place.
class CpStores : public CpTest {};

TEST_F(CpStores, TwoStoresToOneAddressWithJobsHeldBack) {
  renderer.SetJobs(Jobs::kHeld);
  // The low two bits aren't part of the address: the dword lands at kScratch itself.
  gpu::QueueStore(kScratch | 2, 0x1111);
  gpu::QueueStore(kScratch | 2, 0x2222);
  EXPECT_EQ(gpu::FindPendingStore(kScratch).value, 0x2222u);
  EXPECT_EQ(gpu::FindPendingStore(0xC0000000 | kScratch | 3).value, 0x2222u) << "found by the masked address";
  EXPECT_EQ(Raw(kScratch), 0u) << "nothing written before the GPU is done";
  renderer.RunHeldJobs(1);
  EXPECT_EQ(Big(kScratch), 0x1111u);
  ASSERT_TRUE(gpu::FindPendingStore(kScratch).found) << "the newer store keeps its entry";
  EXPECT_EQ(gpu::FindPendingStore(kScratch).value, 0x2222u);
  renderer.RunHeldJobs(1);
  EXPECT_EQ(Big(kScratch), 0x2222u);
  EXPECT_FALSE(gpu::FindPendingStore(kScratch).found);
}

TEST_F(CpStores, SeveralValuesAndNone) {
  renderer.SetJobs(Jobs::kHeld);
  const uint32_t values[] = {0xA, 0xB, 0xC};
  gpu::QueueStores(kScratch | 2, values);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(gpu::FindPendingStore(kScratch + 4 * i).value, values[i]);
  gpu::QueueStores(kScratch + 32, {});
  // One job per call, not per value: the three values share the first.
  EXPECT_EQ(renderer.HeldJobs(), 2u) << "an empty list still queues its job";
  // The fill starts right after the three values and covers the empty list's address at +32, so a
  // stray write would show.
  std::memset(gpu::PhysicalHost(kScratch + 12), 0x5A, 40);
  renderer.RunHeldJobs();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Big(kScratch + 4 * i), values[i]) << "big-endian dwords at consecutive addresses";
    EXPECT_FALSE(gpu::FindPendingStore(kScratch + 4 * i).found);
  }
  EXPECT_EQ(Raw(kScratch + 32), 0x5A5A5A5Au) << "the empty job writes nothing";
  EXPECT_EQ(Raw(kScratch + 12), 0x5A5A5A5Au);
}

TEST_F(CpStores, JobsAtOnce) {
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "the renderer's own body" : "the double, jobs at once");
    // Takes the double away. The second round stores a different value, so it can't pass on what
    // the first one left.
    if (headless) gpu::renderer::SetTestRenderer(nullptr);
    gpu::QueueStore((kScratch + 4) | 2, headless ? 0x77 : 0x66);
    EXPECT_EQ(Big(kScratch + 4), headless ? 0x77u : 0x66u);
    EXPECT_FALSE(gpu::FindPendingStore(kScratch + 4).found);
  }
}

TEST_F(CpStores, StoresAndScratchWriteBacksShareOneSequence) {
  renderer.SetJobs(Jobs::kHeld);
  gpu::WriteRegister(gpu::kRegScratchAddress, kScratch);
  gpu::WriteRegister(gpu::kRegScratchMask, 1);
  gpu::WriteRegister(0x578, 0x1);       // scratch write-back to kScratch
  gpu::QueueStore(kScratch | 2, 0x2);   // a packet's store to the same address
  renderer.RunHeldJobs(1);
  // Scratch jobs and packet stores are numbered together, so the older one can tell that the entry
  // isn't its own.
  EXPECT_EQ(gpu::FindPendingStore(kScratch).value, 0x2u) << "the older scratch job leaves the store's entry";
  renderer.RunHeldJobs();
  EXPECT_EQ(Big(kScratch), 0x2u);
  EXPECT_FALSE(gpu::FindPendingStore(kScratch).found);
}

}  // namespace
