// The matrix-origin log: the chain of the sample's three callers recorded for a matrix, how
// the stack walk ends, the table's newest record, the hash against one computed here, and the
// chain's text. Run with DFMNW_LOG_COVERS=1.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patches/matrix_origin.h"
#include "patches/patches.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"

namespace {

constexpr uint32_t kStackTop = sample::kScratch + 0xF000;  // the test's own frame
constexpr uint32_t kMatrix = sample::kScratch + 0xE000;

uint8_t* Base() { return kernel::g_guest_memory.base; }

// FNV-1a written out: the 64-bit start value and prime, each word XORed in whole.
uint64_t ExpectedHash(const uint32_t words[16]) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (int k = 0; k < 16; ++k) h = (h ^ words[k]) * 0x100000001B3ull;
  return h | 1;
}

class MatrixOriginLog : public ::testing::Test {
 protected:
  void SetUp() override { patches::SetMatrixOriginLogForTesting(true); }
  void TearDown() override { patches::SetMatrixOriginLogForTesting(patches::IsMatrixOriginLogOn()); }
  // Fills the matrix source with words from `seed`; gives the sixteen words as written.
  static void Source(uint32_t seed, uint32_t words[16]) {
    for (uint32_t k = 0; k < 16; ++k) {
      words[k] = seed * 100 + k;
      ppc::StoreBig<uint32_t>(Base(), sample::kMatrixSource + 4 * k, words[k]);
    }
  }
  static void ThroughTheCallers() {
    ppc::StoreBig<uint32_t>(Base(), kStackTop, 0);  // the outermost frame: no back chain
    PPCContext ctx{};
    ctx.r1.u64 = kStackTop;
    ctx.lr = 0x821AC010;
    ctx.r3.u64 = kMatrix;
    sub_821B0000(ctx, Base());
  }
};

TEST_F(MatrixOriginLog, TheSwitchIsOnFromTheEnvironment) { EXPECT_TRUE(patches::IsMatrixOriginLogOn()); }

TEST_F(MatrixOriginLog, TheCallersChainIsRecordedAndNamed) {
  uint32_t words[16];
  Source(1, words);
  ThroughTheCallers();
  EXPECT_EQ(patches::MatrixOriginCount(), 1u);
  patches::MatrixOrigin origin;
  ASSERT_TRUE(patches::FindMatrixOrigin(ExpectedHash(words), &origin));
  // lr, then the saved return addresses: the walk also reaches the test's own caller.
  ASSERT_EQ(origin.count, 4u);
  EXPECT_EQ(patches::FormatMatrixOrigin(origin),
            "sub_821B0200+0x10 <- sub_821B0100+0x10 <- sub_821B0000+0x10 <- sub_821AC000+0x10");
  // The body returned r3 = 0; the matrix hashed is the one at the entry's r3.
  EXPECT_FALSE(patches::FindMatrixOrigin(ExpectedHash(words) ^ 2, &origin));
}

TEST_F(MatrixOriginLog, TheNewestRecordOfAMatrixIsKept) {
  uint32_t words[16];
  Source(2, words);
  ThroughTheCallers();
  PPCContext ctx{};
  ppc::StoreBig<uint32_t>(Base(), kStackTop, 0);
  ctx.r1.u64 = kStackTop;
  ctx.lr = 0x821B0214;
  ctx.r3.u64 = kMatrix;
  sub_824F0418(ctx, Base());
  patches::MatrixOrigin origin;
  ASSERT_TRUE(patches::FindMatrixOrigin(ExpectedHash(words), &origin));
  EXPECT_EQ(patches::FormatMatrixOrigin(origin), "sub_821B0200+0x14");
  EXPECT_EQ(patches::MatrixOriginCount(), 2u);
}

TEST_F(MatrixOriginLog, TheWalkEndsAtABadBackChain) {
  struct Case {
    const char* name;
    uint32_t back;   // the back chain at the frame
    uint32_t count;  // addresses recorded
  };
  const uint32_t frame = kStackTop - 0x100;
  const Case cases[] = {
      {"below the frame", frame - 0x10, 1},
      {"more than 64 KB above", frame + 65536 + 16, 1},
      {"64 KB above", frame + 65536, 2},
  };
  uint32_t words[16];
  Source(3, words);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    patches::SetMatrixOriginLogForTesting(true);
    ppc::StoreBig<uint32_t>(Base(), frame, c.back);
    ppc::StoreBig<uint32_t>(Base(), c.back - 8, 0x821B0104);
    ppc::StoreBig<uint32_t>(Base(), c.back, 0);
    PPCContext ctx{};
    ctx.r1.u64 = frame;
    ctx.lr = 0x821B0210;
    ctx.r3.u64 = kMatrix;
    sub_824F0418(ctx, Base());
    patches::MatrixOrigin origin;
    ASSERT_TRUE(patches::FindMatrixOrigin(ExpectedHash(words), &origin));
    EXPECT_EQ(origin.count, c.count);
  }
}

TEST_F(MatrixOriginLog, OffOrANullMatrixRunsOnlyTheBody) {
  struct Case {
    const char* name;
    bool on;
    uint32_t matrix;
  };
  const Case cases[] = {{"the log off", false, kMatrix}, {"r3 = 0", true, 0}};
  uint32_t words[16];
  Source(4, words);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    patches::SetMatrixOriginLogForTesting(c.on);
    ppc::StoreBig<uint32_t>(Base(), kMatrix + 32, 0);
    PPCContext ctx{};
    ctx.r1.u64 = kStackTop;
    ctx.r3.u64 = c.matrix;
    sub_824F0418(ctx, Base());
    EXPECT_EQ(ppc::LoadBig<uint32_t>(Base(), kMatrix + 32), c.matrix != 0 ? words[4] : 0u) << "the body ran";
    EXPECT_EQ(patches::MatrixOriginCount(), 0u);
    patches::MatrixOrigin origin;
    EXPECT_FALSE(patches::FindMatrixOrigin(ExpectedHash(words), &origin));
  }
}

TEST_F(MatrixOriginLog, TheHashIsFnv1aOverTheSixteenWords) {
  const uint32_t cases[][16] = {{},
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                {0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000}};
  for (const auto& words : cases) {
    EXPECT_EQ(patches::HashMatrix(words), ExpectedHash(words));
    EXPECT_EQ(patches::HashMatrix(words) & 1, 1u);
  }
  EXPECT_NE(patches::HashMatrix(cases[1]), patches::HashMatrix(cases[2]));
}

TEST_F(MatrixOriginLog, ReturnAddressesAreNamedByTheLastStartFourBytesBelow) {
  struct Case {
    std::vector<uint32_t> chain;
    const char* text;
  };
  const Case cases[] = {
      {{}, "unknown"},
      {{0x821B0104}, "sub_821B0100+0x4"},
      {{0x821B0100}, "sub_821B0000+0x100"},  // a return address is never a function's start
      {{0x821B0004, 0x821B0210}, "sub_821B0000+0x4 <- sub_821B0200+0x10"},
      {{2}, "00000002"},
      {{0x00001000}, "00001000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    patches::MatrixOrigin origin;
    for (uint32_t a : c.chain) origin.chain[origin.count++] = a;
    EXPECT_EQ(patches::FormatMatrixOrigin(origin), c.text);
  }
}

}  // namespace
