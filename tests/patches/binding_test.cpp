// How the patches bind: each replaced guest address holds the replacement in the indirect-call
// table, distinct from the guest's body, and the sample's bodies reach the hooks at their
// points, directly and through the table.

#include <gtest/gtest.h>

#include "patches/game_time.h"
#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/patches/game_time_sources.h"

namespace {

using patches_test::FakeVideo;

class PatchesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    patches_test::UseFakeVideo();
  }
  // The fake sources are process-wide, so they are taken out again before another test runs.
  void TearDown() override { patches::SetGameTimeSourcesForTesting(nullptr); }
  uint32_t Word(uint32_t address) { return ppc::LoadBig<uint32_t>(base, address); }
  // Both routes start from the guest address: one goes through CallIndirect, the other calls the
  // pointer LookupFunction returns. ctx belongs to the fixture and keeps its registers between
  // calls, so a test sets its argument registers before each call.
  void Call(uint32_t address, bool indirect) {
    ctx.lr = 0x82110010;
    if (indirect) {
      CallIndirect(ctx, base, address);
    } else {
      cpu::LookupFunction(base, address)(ctx, base);
    }
  }
  patches::GameTimeCounts Counts() {
    patches::GameTimeCounts counts;
    patches::GameTimeCounters(&counts);
    return counts;
  }
  uint8_t* base = nullptr;
  PPCContext ctx{};
};

TEST_F(PatchesBinding, ReplacedAddressesHoldTheReplacement) {
  struct Case {
    uint32_t address;
    PPCFunc* plain;
    PPCFunc* body;
  };
  const Case cases[] = {
      {0x8216DB60, sub_8216DB60, __imp__sub_8216DB60},
      {0x824680C8, sub_824680C8, __imp__sub_824680C8},
      {0x824F0418, sub_824F0418, __imp__sub_824F0418},
      {0x82505248, sub_82505248, __imp__sub_82505248},
      {0x82529BE0, sub_82529BE0, __imp__sub_82529BE0},
      {0x826DBBB0, sub_826DBBB0, __imp__sub_826DBBB0},
      {0x826E0088, sub_826E0088, __imp__sub_826E0088},
      {0x826E31B0, sub_826E31B0, __imp__sub_826E31B0},
      {0x827C9E58, sub_827C9E58, __imp__sub_827C9E58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Two checks are needed: the table entry must be the plain name, and that name must differ
    // from the body, or a match would not show a replacement.
    EXPECT_EQ(cpu::LookupFunction(base, c.address), c.plain);
    EXPECT_NE(c.plain, c.body);
  }
  // The world update is hooked, not replaced: its plain name is its body.
  EXPECT_EQ(cpu::LookupFunction(base, 0x82453158), &__imp__sub_82453158);
}

TEST_F(PatchesBinding, TheWorldUpdateSnapsTheStepItHandsOn) {
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "indirect" : "direct");
    // Both rounds expect counts of exactly 1, so the fakes are installed afresh for each route.
    // This also zeroes vblanks, which is why it is set afterwards.
    patches_test::UseFakeVideo();
    ppc::StoreBig<uint32_t>(base, sample::kWorldStepSource, 1'199'309);  // 18.3 ms
    FakeVideo::vblanks = 1;
    Call(0x82453158, indirect);
    // The step is 16.16 fixed-point milliseconds: 16.6667 * 65536 rounds to 1,092,267, one period
    // at 60 Hz. The 18.3 ms that went in is therefore handed on as a single refresh.
    EXPECT_EQ(Word(sample::kStepHandedOn), 1'092'267u);
    EXPECT_EQ(Counts().world_frames, 1u);
    EXPECT_EQ(Counts().late_frames, 1u);
  }
}

TEST_F(PatchesBinding, TheFrameTimeFunctionReachesBothVblankHooks) {
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "indirect" : "direct");
    patches_test::UseFakeVideo();
    // 0.0330 is 1.98 periods of 1/60, just short of two.
    ctx.f1.f64 = 0.0330;  // the game's count of 1 becomes 2
    Call(0x82529BE0, indirect);
    EXPECT_EQ(Word(sample::kFrameCount), 2u);
    EXPECT_EQ(Counts().frames_with_several_steps, 1u);
    // f1 is loaded again for the second call. The fakes stay as they are, since this call is
    // checked through a different counter.
    ctx.f1.f64 = 0.0001;  // below the game's threshold
    Call(0x82529BE0, indirect);
    EXPECT_EQ(Word(sample::kFrameCount), 0u);
    EXPECT_EQ(Counts().frames_without_step, 1u);
  }
}

TEST_F(PatchesBinding, EverySplitScreenSiteRuns) {
  // The count lives in guest memory, which outlasts the fixture, so it starts from zero here. Five
  // sites called once each must then bring it to 5.
  ppc::StoreBig<uint32_t>(base, sample::kSplitSiteRuns, 0);
  const uint32_t sites[] = {0x824EDFE0, 0x824EF608, 0x824EF700, 0x82469318, 0x82469390};
  for (uint32_t site : sites) Call(site, true);
  EXPECT_EQ(Word(sample::kSplitSiteRuns), 5u);
}

}  // namespace
