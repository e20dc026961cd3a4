// The video imports called through their entries, as the game's code calls them: the fixed
// answers and records, the swap packet, the scaler buffer's bounds, the persisted display,
// pointers into the first page or past the guest space, and tracing that changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "gpu/command_processor.h"
#include "gpu/jobs.h"
#include "gpu/video_imports.h"
#include "runtime/kernel/page_heap.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/import_call.h"
#include "tests/support/self_child.h"

namespace {

using namespace cp_test;

// Video imports are called with arguments in guest registers and on the guest stack, and the tests
// then check the guest words that they leave. The addresses from here to kOut lie in one window of
// 0x3000 bytes, which SetUp and ImportSequenceDigest clear before use. A new address has to stay
// below 0x40003000, or it starts with whatever an earlier test left there.
constexpr uint32_t kStack = 0x40000000;   // r1; the 9th to 12th arguments above it
constexpr uint32_t kRecord = 0x40001000;  // records and buffers
constexpr uint32_t kFetch = 0x40002000;
constexpr uint32_t kWidth = 0x40002100;
constexpr uint32_t kHeight = 0x40002104;
constexpr uint32_t kOut = 0x40002200;

uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }
using test_support::GuestWord;
using test_support::SetGuestWord;

using Entry = void (*)(PPCContext&, uint8_t*);

class CpImports : public CpTest {
 protected:
  // The base set-up comes first because it resets the command processor. It clears only physical
  // buffers, so the stack and record window is cleared here, and r1 must point to that window
  // before Call stores its stack arguments.
  void SetUp() override {
    CpTest::SetUp();
    std::memset(Host(kStack), 0, 0x3000);
    context.r1.u64 = kStack;
  }
  // Calls an entry with r3-r5 and the 9th to 12th arguments on the guest stack.
  uint32_t Call(Entry entry, uint32_t r3 = 0, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t a9 = 0, uint32_t a10 = 0,
                uint32_t a11 = 0, uint32_t a12 = 0) {
    context.r3.u64 = r3;
    context.r4.u64 = r4;
    context.r5.u64 = r5;
    // Stack arguments sit 8 bytes apart, with each 32-bit value in the second word of its slot:
    // the ninth is at 0x50 + 4 and the twelfth at 0x68 + 4. They are rewritten on each call, so an
    // argument left out is 0 and not a leftover.
    SetGuestWord(kStack + 0x54, a9);
    SetGuestWord(kStack + 0x5C, a10);
    SetGuestWord(kStack + 0x64, a11);
    SetGuestWord(kStack + 0x6C, a12);
    entry(context, kernel::g_guest_memory.base);
    // Only the low half of r3 is returned. The context stays as the entry left it until the next
    // Call, which lets a test look at r3 afterwards.
    return context.r3.u32;
  }
};

TEST_F(CpImports, ConstantAnswers) {
  struct Case {
    const char* name;
    Entry entry;
    uint32_t expected;  // with r3 = 0x1234 on the way in
  };
  // The incoming 0x1234 tells two kinds of entry apart: an expected 0 or 1 shows that the entry
  // set r3, while an expected 0x1234 shows that it left r3 alone.
  const Case cases[] = {
      {"VdQueryVideoFlags", imports::VdQueryVideoFlags, 3},
      {"VdSetDisplayMode", imports::VdSetDisplayMode, 0},
      {"VdInitializeEngines", imports::VdInitializeEngines, 1},
      {"VdShutdownEngines", imports::VdShutdownEngines, 0x1234},
      {"VdEnableDisableClockGating", imports::VdEnableDisableClockGating, 0},
      {"VdIsHSIOTrainingSucceeded", imports::VdIsHSIOTrainingSucceeded, 1},
      {"VdRetrainEDRAMWorker", imports::VdRetrainEDRAMWorker, 0},
      {"VdRetrainEDRAM", imports::VdRetrainEDRAM, 0},
      {"VdSetSystemCommandBufferGpuIdentifierAddress", imports::VdSetSystemCommandBufferGpuIdentifierAddress, 0x1234},
      {"VdCallGraphicsNotificationRoutines", imports::VdCallGraphicsNotificationRoutines, 0},
      {"VdSetSystemCommandBuffer", imports::VdSetSystemCommandBuffer, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.entry, 0x1234), c.expected) << c.name;
}

TEST_F(CpImports, RecordsAreByteExact) {
  // The 0xEE fill makes both kinds of mistake visible: a zero field that was never written still
  // reads 0xEE, and a write past the record's end changes the byte after it.
  std::memset(Host(kRecord), 0xEE, 0x100);
  Call(imports::VdQueryVideoMode, kRecord);
  const uint8_t mode[48] = {0, 0, 5, 0, 0, 0, 2, 0xD0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0x42, 0x70, 0, 0,
                            0, 0, 0, 1, 0, 0, 0, 0x4A, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(Host(kRecord), mode, 48), 0);
  EXPECT_EQ(Host(kRecord)[48], 0xEE) << "nothing past the record";
  EXPECT_EQ(context.r3.u32, kRecord) << "r3 unchanged";

  std::memset(Host(kRecord), 0xEE, 0x100);
  Call(imports::VdGetCurrentDisplayInformation, kRecord);
  uint8_t info[88] = {};
  // Stores the high byte first, as guest memory holds it, so 1280 at 0x00 becomes 05 00. Offsets
  // not set below stay zero, and the comparison therefore also requires the import to clear them.
  auto put16 = [&](int at, uint16_t v) { info[at] = v >> 8, info[at + 1] = v & 0xFF; };
  auto put32 = [&](int at, uint32_t v) { put16(at, v >> 16), put16(at + 2, v & 0xFFFF); };
  put16(0x00, 1280), put16(0x02, 720);
  put32(0x10, 1280), put32(0x14, 720), put32(0x18, 1280), put32(0x1C, 720), put32(0x20, 1), put32(0x30, 1);
  put16(0x40, 320), put16(0x42, 180), put16(0x44, 320), put16(0x46, 180), put16(0x48, 1280), put16(0x4A, 720);
  put32(0x4C, 0x42700000), put16(0x56, 1280);
  EXPECT_EQ(std::memcmp(Host(kRecord), info, 88), 0);
  EXPECT_EQ(Host(kRecord)[88], 0xEE);

  Call(imports::VdGetCurrentDisplayGamma, kOut, kOut + 4);
  EXPECT_EQ(GuestWord(kOut), 2u);
  EXPECT_EQ(GuestWord(kOut + 4), 0x400E38E4u);

  std::memset(Host(kRecord), 0xEE, 0x100);
  EXPECT_EQ(Call(imports::VdGetSystemCommandBuffer, kRecord, kOut), kRecord);
  EXPECT_EQ(GuestWord(kRecord), 0xBEEF0000u);
  // The record is 148 bytes: one marker word, then zeros from byte 4 to byte 147. ASSERT stops at
  // the first wrong byte instead of reporting each one.
  for (uint32_t k = 4; k < 148; ++k) ASSERT_EQ(Host(kRecord)[k], 0) << k;
  EXPECT_EQ(Host(kRecord)[148], 0xEE);
  EXPECT_EQ(GuestWord(kOut), 0xBEEF0001u);
  EXPECT_EQ(Call(imports::VdQuerySystemCommandBuffer, kRecord, kOut), 0u);
}

TEST_F(CpImports, PointersIntoTheFirstPageOrPastTheSpaceAreNull) {
  // Any write there would fault the host: each call must write nothing and still answer.
  for (uint32_t bad : {0x00000000u, 0x00000010u, 0x00000FFCu, 0xFFFFFFF0u}) {
    // The addresses cover null, the inside of the first page, that page's last word (0xFFC), and a
    // start 16 bytes below 4 GB, from which a 48-byte record would run over the end.
    SCOPED_TRACE(bad);
    Call(imports::VdQueryVideoMode, bad);
    Call(imports::VdGetCurrentDisplayInformation, bad);
    Call(imports::VdGetCurrentDisplayGamma, bad, bad);
    EXPECT_EQ(Call(imports::VdQuerySystemCommandBuffer, bad, bad), 0u);
    EXPECT_EQ(Call(imports::VdPersistDisplay, 0, bad), 1u);
    Call(imports::VdSwap, bad, bad, 0, bad, bad);
    // The eleventh argument is the buffer and the twelfth the dword count. The count comes back as
    // the answer even though nothing could be written.
    EXPECT_EQ(Call(imports::VdInitializeScalerCommandBuffer, 0, 0, 0, 0, 0, bad, 8), 8u);
  }
}

TEST_F(CpImports, SwapPacket) {
  // The second fetch word carries the address. Its top three bits are dropped in the packet, so
  // 0xFFFFF123 becomes 0x1FFFF123 in dword 2, and dword 9 repeats it without the low 12 bits, as
  // 0x1FFFF000.
  const uint32_t fetch[6] = {0x11111111, 0xFFFFF123, 3, 4, 5, 6};
  for (int k = 0; k < 6; ++k) SetGuestWord(kFetch + 4 * k, fetch[k]);
  SetGuestWord(kWidth, 1280);
  SetGuestWord(kHeight, 720);
  std::memset(Host(kRecord), 0xEE, 0x120);
  EXPECT_EQ(Call(imports::VdSwap, kRecord, kFetch, 0, kWidth, kHeight), kRecord);
  // A header and its six fetch words take dwords 0 to 6, and a second header with four data words
  // takes 7 to 11. The other 52 dwords are fillers, so the reader can walk through the whole
  // 64-dword block.
  uint32_t golden[64] = {0x00054800, 0x11111111, 0x1FFFF123, 3, 4, 5, 6, 0xC0036400, 0x53574150, 0x1FFFF000, 1280, 720};
  for (int k = 12; k < 64; ++k) golden[k] = 0x80000000;
  for (int k = 0; k < 64; ++k) EXPECT_EQ(GuestWord(kRecord + 4 * k), golden[k]) << "dword " << k;
  EXPECT_EQ(Host(kRecord)[256], 0xEE) << "64 dwords, no more";

  struct Case {
    const char* what;
    uint32_t fetch, width, height;
    uint32_t dword9, dword10, dword11;
  };
  const Case cases[] = {
      {"a null width pointer", kFetch, 0, kHeight, 0x1FFFF000, 0, 720},
      {"a width pointer in the first page", kFetch, 0x00000FFC, kHeight, 0x1FFFF000, 0, 720},
      {"a null height pointer", kFetch, kWidth, 0, 0x1FFFF000, 1280, 0},
      {"a null fetch constant", 0, kWidth, kHeight, 0, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call(imports::VdSwap, kRecord, c.fetch, 0, c.width, c.height);
    EXPECT_EQ(GuestWord(kRecord + 36), c.dword9);
    EXPECT_EQ(GuestWord(kRecord + 40), c.dword10);
    EXPECT_EQ(GuestWord(kRecord + 44), c.dword11);
    // The record isn't cleared between cases, so the fetch words of the case before are still
    // there. Zeros in dwords 1 to 6 prove that the import wrote them and didn't just skip the
    // copy.
    if (c.fetch == 0)
      for (int k = 1; k <= 6; ++k) EXPECT_EQ(GuestWord(kRecord + 4 * k), 0u) << k;
  }
}

TEST_F(CpImports, ScalerCommandBuffer) {
  std::memset(Host(kRecord), 0xEE, 64);
  EXPECT_EQ(Call(imports::VdInitializeScalerCommandBuffer, 0, 0, 0, 0, 0, kRecord, 0), 0u);
  EXPECT_EQ(Host(kRecord)[0], 0xEE) << "n = 0 writes nothing";
  EXPECT_EQ(Call(imports::VdInitializeScalerCommandBuffer, 0, 0, 0, 0, 0, kRecord, 8), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(GuestWord(kRecord + 4 * k), 0x80000000u);
  EXPECT_EQ(Host(kRecord)[32], 0xEE);

  SCOPED_TRACE("a count past the end of its 512 MB view");
  // Only 8 dwords fit before the view ends at 0xC0000000. The count of 0x40000000 dwords is 4 GB,
  // whose byte size wraps to 0 in 32 bits, so the limit can't be worked out from a 32-bit product.
  // The answer is still the full count asked for.
  const uint32_t buffer = 0xC0000000 - 32;
  SetGuestWord(0xC0000000, 0x12345678);
  EXPECT_EQ(Call(imports::VdInitializeScalerCommandBuffer, 0, 0, 0, 0, 0, buffer, 0x40000000), 0x40000000u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(GuestWord(buffer + 4 * k), 0x80000000u);
  EXPECT_EQ(GuestWord(0xC0000000), 0x12345678u) << "the next view's first dword stays";
  EXPECT_EQ(GuestWord(0xA0000000), 0x12345678u) << "physical address 0, as the first view shows it";
  // The fixture's set-up doesn't clear physical address 0, so the test removes its own marker.
  SetGuestWord(0xC0000000, 0);
}

TEST_F(CpImports, PersistDisplay) {
  const uint32_t used = kernel::PhysicalHeap().UsedPageCount();
  EXPECT_EQ(Call(imports::VdPersistDisplay, 0, 0), 1u);
  EXPECT_EQ(kernel::PhysicalHeap().UsedPageCount(), used) << "nothing allocated without a pointer";
  EXPECT_EQ(Call(imports::VdPersistDisplay, 0, kOut), 1u);
  const uint32_t address = GuestWord(kOut);
  EXPECT_GE(address, 0xA0000000u);
  // The upper limit leaves at least 64 bytes between the block's start and the end of the first
  // physical view at 0xC0000000.
  EXPECT_LE(address, 0xBFFFFFC0u);
  EXPECT_EQ(address % 32, 0u);
  kernel::PhysicalHeap().Release(address);
}

TEST_F(CpImports, RingAndInterruptCallback) {
  testing::internal::CaptureStderr();
  Call(imports::VdSetGraphicsInterruptCallback, 0x82A00000, 0xD00D);
  // The size argument is a power of two in units of 8 bytes: 13 gives 8 << 13 = 65536 bytes. The
  // address is passed as 0xB8000000 and logged that way, while the ring keeps the physical
  // 0x18000000.
  Call(imports::VdInitializeRingBuffer, 0xA0000000 | kRing, 13);
  Call(imports::VdEnableRingBufferRPtrWriteBack, 0xA0000000 | kWriteBack, 6);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gpu] interrupt callback 82A00000 (data 0000D00D)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[gpu] ring buffer B8000000, 65536 bytes\n"), std::string::npos) << err;
  EXPECT_EQ(gpu::Interrupt().function.load(), 0x82A00000u);
  EXPECT_EQ(gpu::Interrupt().data.load(), 0xD00Du);
  EXPECT_EQ(gpu::Ring().base, kRing);
  EXPECT_EQ(gpu::Ring().writeBackAddress.load(), kWriteBack);
}

// Runs a fixed sequence of imports and prints a digest of everything they left.
std::string ImportSequenceDigest(PPCContext& context) {
  std::memset(Host(kStack), 0, 0x3000);
  for (int k = 0; k < 6; ++k) SetGuestWord(kFetch + 4 * k, 0x01010101u * (k + 1));
  SetGuestWord(kWidth, 640);
  SetGuestWord(kHeight, 360);
  uint64_t h = 0xCBF29CE484222325ull;
  // Each step multiplies after the xor, so the digest depends on the order of the values as well
  // as on the values themselves.
  auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
  // Every entry gets the same stack arguments, whether it reads them or not. r5 isn't set, so it
  // has to come from the caller's zeroed context for two runs to agree.
  auto call = [&](Entry entry, uint32_t r3, uint32_t r4) {
    context.r1.u64 = kStack;
    context.r3.u64 = r3;
    context.r4.u64 = r4;
    SetGuestWord(kStack + 0x54, kWidth);
    SetGuestWord(kStack + 0x5C, kHeight);
    SetGuestWord(kStack + 0x64, kRecord + 0x800);
    SetGuestWord(kStack + 0x6C, 16);
    entry(context, kernel::g_guest_memory.base);
    mix(context.r3.u64);
  };
  // The offsets keep the outputs apart, so no call hides what an earlier one wrote: the swap
  // block, for example, covers kRecord + 0x400 to 0x4FF and the scaler buffer starts at 0x800.
  call(imports::VdQueryVideoMode, kRecord, 0);
  call(imports::VdGetCurrentDisplayInformation, kRecord + 0x100, 0);
  call(imports::VdGetCurrentDisplayGamma, kOut, kOut + 4);
  call(imports::VdQueryVideoFlags, 0, 0);
  call(imports::VdQuerySystemCommandBuffer, kRecord + 0x200, kOut + 8);
  call(imports::VdInitializeScalerCommandBuffer, 0, 0);
  call(imports::VdSwap, kRecord + 0x400, kFetch);
  call(imports::VdIsHSIOTrainingSucceeded, 0, 0);
  // Covers the whole window and not just the known outputs, so a stray write to the stack or
  // between records changes the digest too.
  for (uint32_t at = kStack; at < kStack + 0x3000; at += 4) mix(GuestWord(at));
  char text[64];
  std::snprintf(text, sizeof text, "[digest] %016llx", static_cast<unsigned long long>(h));
  return text;
}

// Disabled so that a normal run passes over it; the test below starts it by name in a child
// process and searches its output for the digest.
TEST(CpImportsChild, DISABLED_Digest) {
  gpu::ResetForTesting(true);
  PPCContext context{};
  std::printf("%s\n", ImportSequenceDigest(context).c_str());
}

TEST(CpImportsTraced, TracingLeavesTheSameGuestState) {
  gpu::ResetForTesting(true);
  PPCContext context{};
  const std::string untraced = ImportSequenceDigest(context);
  const test_support::ChildOutput child = test_support::RunSelf("CpImportsChild.DISABLED_Digest", {{"DFMNW_TRACE", "Vd"}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  EXPECT_NE(child.text.find(untraced + "\n"), std::string::npos) << untraced << "\n" << child.text;
  // Equal digests would prove nothing if the child had not traced at all, so the call line and the
  // return line must both be present.
  EXPECT_NE(child.text.find("VdSwap("), std::string::npos) << child.text;
  EXPECT_NE(child.text.find("  VdSwap -> "), std::string::npos) << child.text;
}

}  // namespace
