/*
 * Checks the path from a 32-bit guest address to the host function behind it. The fixture gives
 * each test a fresh register record and the process's guest memory, and the tests either call
 * through CallIndirect or read the function table directly. A target without a function must end
 * the process with a line that names it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/title.h"

namespace {

constexpr uint32_t kStackTop = 0x70010000;

struct CallIndirectTest : ::testing::Test {
  void SetUp() override {
    base = kernel::g_guest_memory.base;
    ASSERT_NE(base, nullptr);
    ctx.r1.u64 = kStackTop;
  }
  uint8_t* base = nullptr;
  PPCContext ctx{};
};

// The stored words are 0x01000000, 0x02000001, 0x03000002 and 0x04000003. Their sum, 0x0A000006,
// shows that r3 arrived as the address and r4 as the count.
TEST_F(CallIndirectTest, ReachesTheFirstGuestFunction) {
  const uint32_t words = 0x70100000;
  for (uint32_t i = 0; i < 4; ++i) PPC_STORE_U32(words + 4 * i, 0x01000000u * (i + 1) + i);
  ctx.r3.u64 = words;
  ctx.r4.u64 = 4;
  CallIndirect(ctx, base, 0x82110000);
  EXPECT_EQ(ctx.r3.u64, 0x0A000006u);
}

TEST_F(CallIndirectTest, GuestCodeCallsThroughCtrAndKeepsItsFrame) {
  ctx.lr = 0x82200004;
  ctx.r3.u64 = 0x82110040;
  ctx.r4.u64 = 21;
  sub_82110060(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 42u);
  EXPECT_EQ(ctx.ctr.u64, 0x82110040u);
  EXPECT_EQ(ctx.r1.u64, kStackTop);  // the frame is gone again
  EXPECT_EQ(ctx.lr, 0x82200004u);    // lr restored from the guest stack
}

TEST_F(CallIndirectTest, TableSlotsHoldThePlainNames) {
  EXPECT_EQ(cpu::LookupFunction(base, 0x82110000), &sub_82110000);
  EXPECT_EQ(cpu::LookupFunction(base, 0x82110040), &sub_82110040);
  EXPECT_EQ(cpu::LookupFunction(base, 0x82110044), nullptr);
  // A 4-byte step in guest addresses is an 8-byte step in the table: 0x82B35A60 lies 0xA25A60 past
  // the first function, and its slot lies twice that, 0x144B4C0, past the first slot.
  EXPECT_EQ(cpu::FunctionSlotAddress(0x82110000), 0x830D0000u);
  EXPECT_EQ(cpu::FunctionSlotAddress(0x82B35A60), 0x8451B4C0u);
}

TEST(StaticFunctionTable, AscendsAndEndsAtTheZeroEntry) {
  const cpu::FunctionMapping* entry = cpu::StaticFunctionTable();
  ASSERT_NE(entry->guest, 0u);
  EXPECT_EQ(entry->guest, 0x82110000u);
  uint64_t previous = 0;
  int count = 0;
  for (; entry->guest != 0; ++entry, ++count) {
    EXPECT_GT(entry->guest, previous);
    EXPECT_TRUE(cpu::HasFunctionSlot(static_cast<uint32_t>(entry->guest)));
    previous = entry->guest;
  }
  EXPECT_GE(count, 1);
}

using CallIndirectDeathTest = CallIndirectTest;

TEST_F(CallIndirectDeathTest, AddressesWithoutAFunctionAbortWithTheLine) {
  ctx.lr = 0x8211ABCD;
  ctx.r3.u64 = 0xFFFFFFFF00000012ull;  // only the low 32 bits are printed
  ctx.r4.u64 = 0x34;
  const uint32_t targets[] = {0x8210FFFC, 0x82B35A64, 0x82110001, 0x82110002, 0x82110044,
                              0x00000000};
  for (uint32_t target : targets) {
    char expected[160];
    // EXPECT_DEATH takes a regular expression, so the brackets of the message are escaped.
    std::snprintf(expected, sizeof expected,
                  "\\[cpu\\] indirect call to %08X, which is not a recompiled function "
                  "\\(lr=8211ABCD r3=00000012 r4=00000034\\)",
                  target);
    // The call runs in a child process, so the loop survives each abort.
    EXPECT_DEATH(CallIndirect(ctx, base, target), expected) << std::hex << target;
  }
}

}  // namespace
