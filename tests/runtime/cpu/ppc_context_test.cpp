/*
 * Pins down the register record and the memory helpers that guest code relies on: start values,
 * register aliases, the flush mode, byte order and the unpacking of packed vectors. Guest memory
 * is big-endian and the host is little-endian, so a vector's guest element i sits in host element
 * 3 - i. That reversal runs through the load, store and unpack checks alike.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cpu/guest_code.h"

namespace {

TEST(PPCContext, NewRecordIsZeroWithMachineStateAndControlWord) {
  // Allocated on the heap so that the 64-byte alignment checked below is also shown to hold for
  // operator new.
  auto* ctx = new PPCContext{};
  EXPECT_EQ(ctx->msr, 0x200A000u);
  EXPECT_EQ(ctx->fpscr.csr, _mm_getcsr());
  EXPECT_EQ(ctx->lr, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx) % 64, 0u);
  const PPCCRRegister* fields[] = {&ctx->cr0, &ctx->cr1, &ctx->cr2, &ctx->cr3,
                                   &ctx->cr4, &ctx->cr5, &ctx->cr6, &ctx->cr7};
  for (const PPCCRRegister* cr : fields) {
    EXPECT_EQ(cr->lt | cr->gt | cr->eq | cr->so, 0);
  }
  EXPECT_EQ(ctx->xer.so | ctx->xer.ov | ctx->xer.ca, 0);
  EXPECT_EQ(ctx->r3.u64 | ctx->r31.u64 | ctx->ctr.u64 | ctx->reserved.u64 | ctx->f31.u64, 0u);
  for (const PPCVRegister& v : ctx->v) EXPECT_EQ(v.u64[0] | v.u64[1], 0u);
  delete ctx;
}

TEST(PPCContext, NamedVectorRegistersAreTheNumberedOnes) {
  PPCContext ctx{};
  ctx.v[5].u32[2] = 0x12345678;
  ctx.v127.u8[15] = 0xAB;
  EXPECT_EQ(ctx.v5.u32[2], 0x12345678u);
  EXPECT_EQ(ctx.v[127].u8[15], 0xAB);
}

TEST(PPCContext, FlushModeFollowsVectorAndScalarCode) {
  PPCContext ctx{};
  // The flush mode changes the calling thread's real control register, so the old value is put
  // back at the end; otherwise later tests on this thread would run in another floating-point
  // mode.
  const uint32_t saved = _mm_getcsr();
  ctx.fpscr.EnableFlushMode();
  EXPECT_EQ(ctx.fpscr.csr & 0x8040, 0x8040u);
  EXPECT_EQ(_mm_getcsr() & 0x8040, 0x8040u);
  ctx.fpscr.DisableFlushMode();
  EXPECT_EQ(ctx.fpscr.csr & 0x8040, 0u);
  EXPECT_EQ(_mm_getcsr() & 0x8040, 0u);
  _mm_setcsr(saved);
}

TEST(GuestMemoryAccess, LoadsAndStoresAreBigEndian) {
  alignas(16) uint8_t memory[64] = {};
  // The access macros pick up a variable named base by name, so address 4 means memory[4] here.
  uint8_t* base = memory;
  PPC_STORE_U32(4, 0x11223344u);
  EXPECT_EQ(memory[4], 0x11);
  EXPECT_EQ(memory[7], 0x44);
  EXPECT_EQ(PPC_LOAD_U32(4), 0x11223344u);
  PPC_STORE_U16(9, 0xA1B2);  // unaligned
  EXPECT_EQ(memory[9], 0xA1);
  EXPECT_EQ(PPC_LOAD_U16(9), 0xA1B2);
  PPC_STORE_U64(16, 0x0102030405060708ull);
  EXPECT_EQ(memory[16], 0x01);
  EXPECT_EQ(PPC_LOAD_U64(16), 0x0102030405060708ull);
  PPC_STORE_U8(40, 0x7F);
  EXPECT_EQ(PPC_LOAD_U8(40), 0x7F);

  // A vector load reverses all 16 bytes: guest word 0 is host element 3.
  PPCVRegister v{};
  PPC_LOAD_V128(16, v);
  EXPECT_EQ(v.u32[3], 0x01020304u);
  EXPECT_EQ(v.u32[2], 0x05060708u);
  PPCVRegister w{};
  PPC_STORE_V128(32, v);
  PPC_LOAD_V128(32, w);
  EXPECT_EQ(std::memcmp(&v, &w, 16), 0);
}

// One packed input, in guest elements 2 and 3, and the four words it must unpack to.
struct UnpackCase {
  uint32_t type;
  uint32_t element2;
  uint32_t element3;
  uint32_t expected[4];  // guest elements 0 to 3
};

// Fields are added to the bits of a float, not converted. In type 0, 0x80112233 puts 0x11, 0x22,
// 0x33 and 0x80 into the low bits of 0x3F800000. In type 1, signed fields are added to 0x40400000,
// so 0x7FFF gives 0x40407FFF and -1 gives 0x403FFFFF.
TEST(UnpackD3DVector, EdgeCases) {
  const UnpackCase cases[] = {
      // A8R8G8B8
      {0, 0, 0xFF000000, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F8000FF}},
      {0, 0, 0x80112233, {0x3F800011, 0x3F800022, 0x3F800033, 0x3F800080}},
      // two signed 16-bit values; the most negative gives the quiet NaN
      {1, 0, 0x80000001, {0x7FC00000, 0x40400001, 0, 0x3F800000}},
      {1, 0, 0x7FFFFFFF, {0x40407FFF, 0x403FFFFF, 0, 0x3F800000}},
      // 2_10_10_10: x = 0x200 is the most negative 10-bit value
      {2, 0, 0x00000200, {0x7FC00000, 0x40400000, 0x40400000, 0x3F800000}},
      {2, 0, (3u << 30) | (0x1FFu << 20) | (0x3FFu << 10) | 1,
       {0x40400001, 0x403FFFFF, 0x404001FF, 0x3F800003}},
      // two half floats: the smallest subnormal is 2^-24; signed zero, one, infinity, NaN
      {3, 0, 0x00010000, {0x33800000, 0, 0, 0x3F800000}},
      {3, 0, 0x80003C00, {0x80000000, 0x3F800000, 0, 0x3F800000}},
      {3, 0, 0x7C007E01, {0x7F800000, 0x7FC02000, 0, 0x3F800000}},
      {3, 0, 0x03FFFC00, {0x387FC000, 0xFF800000, 0, 0x3F800000}},
      // four signed 16-bit values in elements 2 and 3
      {4, 0x80000002, 0xFFFF0003, {0x7FC00000, 0x40400002, 0x403FFFFF, 0x40400003}},
      // four half floats
      {5, 0x3C00C000, 0x00017BFF, {0x3F800000, 0xC0000000, 0x33800000, 0x477FE000}},
  };
  for (const UnpackCase& c : cases) {
    PPCVRegister src{};
    src.u32[1] = c.element2;
    src.u32[0] = c.element3;
    src.u32[2] = 0xDEADBEEF;  // guest elements 0 and 1 are not read
    src.u32[3] = 0xDEADBEEF;
    PPCVRegister dst{};
    UnpackD3DVector(dst, src, c.type);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(dst.u32[3 - i], c.expected[i])
          << "type " << c.type << " element " << i << " of " << std::hex << c.element2 << ' '
          << c.element3;
    }
    // In place gives the same.
    UnpackD3DVector(src, src, c.type);
    // Source and destination are the same register here, so an unpack that wrote an element before
    // reading all its input would differ from dst.
    EXPECT_EQ(std::memcmp(&src, &dst, 16), 0) << "type " << c.type;
  }
}

}  // namespace
