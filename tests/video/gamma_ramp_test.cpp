// The display gamma ramp from the game's register writes: the table rebuilt from sequential and
// 30-bit writes, when a ramp is complete, which ramps are taken and logged, and the PWL line.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stderr_capture.h"
#include "video/display_gamma.h"

namespace {

constexpr std::uint32_t kMode = 0x1921, kIndex = 0x1922, kSequential = 0x1923, kPwl = 0x1924,
                        kThirtyBit = 0x1925, kWriteEnable = 0x1927, kControl = 0x1930;

// The plain 8-bit-to-10-bit level of entry i.
std::uint16_t Identity(unsigned i) { return static_cast<std::uint16_t>((1023 * i + 127) / 255); }

// A whole ramp as 256 sequential triples after an index write of 0, each component's level in
// the top ten bits of the low half-word; the count of writes that reported a complete ramp and
// the index of the last one.
struct Completion {
  int reports = 0;
  int lastReport = -1;
};
template <typename Write>
Completion WriteSequentialRamp(Write write, std::uint16_t (*level)(unsigned i, int c)) {
  Completion done;
  write(kIndex, 0);
  int n = 0;
  for (unsigned i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c, ++n) {
      if (write(kSequential, static_cast<std::uint32_t>(level(i, c)) << 6 | 0xFFFF0000u)) {
        ++done.reports;
        done.lastReport = n;
      }
    }
  }
  return done;
}

std::uint16_t IdentityLevel(unsigned i, int) { return Identity(i); }
std::uint16_t WarmLevel(unsigned i, int c) { return static_cast<std::uint16_t>(c == 0 ? 1023 : Identity(i)); }

TEST(GammaRampTable, SequentialTriplesCompleteARampOnlyWithWriteEnable) {
  for (const std::uint32_t enable : {7u, 0u}) {
    SCOPED_TRACE(enable);
    video::DisplayGammaLut lut;
    lut.Write(kWriteEnable, enable);
    const Completion done =
        WriteSequentialRamp([&](std::uint32_t r, std::uint32_t v) { return lut.Write(r, v); }, IdentityLevel);
    if (enable == 7) {
      EXPECT_EQ(done.reports, 1);
      EXPECT_EQ(done.lastReport, 256 * 3 - 1) << "the 256th triple's last write reports it";
      for (unsigned i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(lut.table[i][c], Identity(i)) << i;
      EXPECT_TRUE(lut.written.none()) << "cleared for the next ramp";
    } else {
      EXPECT_EQ(done.reports, 0);
      EXPECT_TRUE(lut.written.none());
      EXPECT_EQ(lut.table[200][0], 0u);
    }
    EXPECT_EQ(lut.index, 0u) << "256 entries on, the index wraps";
  }
}

TEST(GammaRampTable, WritesThatMoveTheIndexWithoutMarkingTheEntry) {
  const struct {
    const char* name;
    std::uint32_t enable;
    std::uint32_t reg;
    int writes;  // for one entry
  } cases[] = {
      {"a 30-bit write with write enable 0", 0, kThirtyBit, 1},
      {"a sequential triple whose components are all masked off", 0, kSequential, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    video::DisplayGammaLut lut;
    lut.Write(kWriteEnable, c.enable);
    lut.Write(kIndex, 5);
    for (int k = 0; k < c.writes; ++k) EXPECT_FALSE(lut.Write(c.reg, 0x3FFFFFFF));
    EXPECT_EQ(lut.index, 6u);
    EXPECT_FALSE(lut.written.test(5));
    EXPECT_EQ(lut.table[5][0], 0u);
  }
}

TEST(GammaRampTable, ThirtyBitWritesAndTheMaskedComponents) {
  video::DisplayGammaLut lut;
  lut.Write(kWriteEnable, 4 | 1);  // red and blue
  lut.Write(kIndex, 0x1FE);       // masked to 8 bits
  EXPECT_EQ(lut.index, 0xFEu);
  lut.Write(kThirtyBit, (100u << 20) | (200u << 10) | 300u);
  EXPECT_EQ(lut.table[0xFE][0], 100u);
  EXPECT_EQ(lut.table[0xFE][1], 0u) << "green is masked off";
  EXPECT_EQ(lut.table[0xFE][2], 300u);
  EXPECT_TRUE(lut.written.test(0xFE));
  // A sequential write with only green masked off still marks its entry.
  lut.Write(kSequential, 1023u << 6);
  lut.Write(kSequential, 1023u << 6);
  lut.Write(kSequential, 1023u << 6);
  EXPECT_EQ(lut.table[0xFF][0], 1023u);
  EXPECT_EQ(lut.table[0xFF][1], 0u);
  EXPECT_TRUE(lut.written.test(0xFF));
  EXPECT_EQ(lut.index, 0u);
  // With the mode bit set table writes are ignored; an index write restarts a triple.
  lut.Write(kMode, 3);
  EXPECT_FALSE(lut.Write(kThirtyBit, 0x3FFFFFFF));
  EXPECT_EQ(lut.index, 0u);
  lut.Write(kMode, 0);
  lut.Write(kSequential, 1u << 6);
  lut.Write(kIndex, 9);
  EXPECT_EQ(lut.component, 0u);
  // Other registers of the block change nothing.
  const video::DisplayGammaLut before = lut;
  for (const std::uint32_t other : {0x1926u, 0x1928u, 0x192Fu}) lut.Write(other, 0xFFFFFFFF);
  EXPECT_EQ(lut.table, before.table);
  EXPECT_EQ(lut.index, before.index);
  EXPECT_EQ(lut.writeEnable, before.writeEnable);
}

class GammaRampTaken : public testing::Test {
 protected:
  void SetUp() override { video::ResetDisplayGammaForTesting(); }
  void TearDown() override { video::ResetDisplayGammaForTesting(); }
  static bool Write(std::uint32_t reg, std::uint32_t value) {
    video::WriteGammaRegister(reg, value);
    return false;
  }
  test_support::StderrCapture err;
};

TEST_F(GammaRampTaken, TheSameRampTwiceIsOneLineAndOneCount) {
  Write(kWriteEnable, 7);
  WriteSequentialRamp(Write, IdentityLevel);
  const std::string first = err.Take();
  EXPECT_EQ(video::GammaRampCount(), 1u);
  EXPECT_NE(first.find("[video] display gamma ramp #1 from the game at "), std::string::npos) << first;
  EXPECT_NE(first.find(" s: r=g=b: 8->8.0 16->16.0 32->31.9 64->64.1 96->96.0 128->128.1 160->160.0 192->191.9 "
                       "224->224.1 255->255.0 (identity)\n"),
            std::string::npos)
      << first;
  WriteSequentialRamp(Write, IdentityLevel);
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(video::GammaRampCount(), 1u);
  video::GammaRamp copy{};
  EXPECT_EQ(video::CopyGammaRamp(copy), 1u);
  EXPECT_EQ(copy[128][1], Identity(128));

  // A different ramp is the second, described channel by channel.
  WriteSequentialRamp(Write, WarmLevel);
  const std::string second = err.Take();
  EXPECT_EQ(video::GammaRampCount(), 2u);
  EXPECT_NE(second.find("#2 from the game"), std::string::npos);
  EXPECT_NE(second.find(": r/g/b: 8->255.0/8.0/8.0 "), std::string::npos) << second;
  EXPECT_EQ(second.find("(identity)"), std::string::npos);
}

TEST_F(GammaRampTaken, ARampUnderControlIsNotTakenAndThePwlLineComesOnlyAfterPwlData) {
  Write(kWriteEnable, 7);
  Write(kControl, 0x12);  // low four bits not 0
  WriteSequentialRamp(Write, IdentityLevel);
  EXPECT_EQ(err.Take(), "") << "complete but not taken, and no PWL data yet";
  EXPECT_EQ(video::GammaRampCount(), 0u);

  Write(kPwl, 0xABCD);
  const std::string pwl = err.Take();
  EXPECT_EQ(pwl,
            "[video] display gamma: the game writes a PWL ramp (DC_LUT_PWL_DATA); only the 256-entry table is "
            "applied\n");
  WriteSequentialRamp(Write, IdentityLevel);
  EXPECT_EQ(err.Take(), "") << "once a run";

  Write(kControl, 0x10);  // the low four bits clear: the next complete ramp is taken
  WriteSequentialRamp(Write, IdentityLevel);
  EXPECT_EQ(video::GammaRampCount(), 1u);
}

}  // namespace
