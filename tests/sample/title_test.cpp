#include <gtest/gtest.h>

#include "runtime/kernel/guest_memory.h"
#include "sample/title/title.h"

namespace {

TEST(SampleTitle, FunctionsWorkOnBigEndianGuestMemory) {
  uint8_t* base = kernel::g_guest_memory.base;
  ASSERT_NE(base, nullptr);
  PPCContext ctx{};
  ctx.r1.u64 = 0x70010000;
  PPC_STORE_U32(0x70200000, 0xAABBCCDDu);
  ctx.r3.u64 = 0x70200000;
  ctx.r4.u64 = 0x01020304;
  sub_82110140(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 0xAABBCCDDu);
  EXPECT_EQ(base[0x70200000], 0x01);
  EXPECT_EQ(base[0x70200003], 0x04);

  ctx.r3.u64 = 6;
  sub_82110100(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 24u);

  ctx.r3.u64 = 0x70200000;
  ctx.r4.u64 = 0;
  sub_82110000(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 0u);
}

}  // namespace
