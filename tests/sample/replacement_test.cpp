// A strong definition of a guest function's plain name replaces the weak generated one, for
// direct calls, indirect calls and the function table alike, and can still run the body.

#include <gtest/gtest.h>

#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/title.h"

// The replacement (twice, plus one) lives in a library linked whole, as the game patches'
// component is.
extern int g_replacement_calls;

namespace {

struct ReplacementTest : ::testing::Test {
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    ASSERT_NE(base, nullptr);
    ctx.r1.u64 = 0x70010000;
    g_replacement_calls = 0;
  }
  uint8_t* base = nullptr;
  PPCContext ctx{};
};

TEST_F(ReplacementTest, DirectCallsFromGuestCodeReachTheReplacement) {
  ctx.r3.u64 = 3;
  sub_82110100(ctx, base);  // calls sub_82110040 twice
  EXPECT_EQ(ctx.r3.u64, (3u * 2 + 1) * 2 + 1);
  EXPECT_EQ(g_replacement_calls, 2);
}

TEST_F(ReplacementTest, IndirectCallsReachTheReplacement) {
  EXPECT_EQ(cpu::LookupFunction(base, 0x82110040), &sub_82110040);
  ctx.r3.u64 = 5;
  CallIndirect(ctx, base, 0x82110040);
  EXPECT_EQ(ctx.r3.u64, 11u);
  ctx.r3.u64 = 0x82110040;  // through ctr from guest code
  ctx.r4.u64 = 10;
  sub_82110060(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 21u);
  EXPECT_EQ(g_replacement_calls, 2);
}

TEST_F(ReplacementTest, TheBodyKeepsTheGuestsOwnCode) {
  ctx.r3.u64 = 5;
  __imp__sub_82110040(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 10u);
  EXPECT_EQ(g_replacement_calls, 0);
}

}  // namespace
