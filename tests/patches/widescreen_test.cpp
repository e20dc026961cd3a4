// Wide-screen views: the view scale and the aspect ratio the game is told, the widened view
// targets, the viewport (called directly and through the function table) and the front-end
// matrix with its resend, against the sample's functions at the game's addresses.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>

#include "patches/patches.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/support/stderr_capture.h"

namespace {

// Drives the wide-screen patch through guest memory: a test writes the inputs a game function
// reads, calls that function with a fresh PPCContext and reads back what was stored. SetViewScale
// comes before the calls it should affect, since the scale it keeps is applied in the later
// target, viewport and front-end calls. The kept scale and the views already reported outlive a
// call, so the order of the cases decides which lines are printed.
constexpr uint32_t kViewRecords = sample::kScratch + 0xD000;  // 16 bytes a view
// The 0x400 bytes before this hold the records of views 0 to 63. View 64's record starts where
// view 0's target would be, which is free because no case uses view 0.
constexpr uint32_t kTargets = sample::kScratch + 0xD400;      // 32 bytes a view

uint8_t* Base() { return kernel::g_guest_memory.base; }
float FloatAt(uint32_t address) { return std::bit_cast<float>(ppc::LoadBig<uint32_t>(Base(), address)); }
void StoreFloat(uint32_t address, float value) {
  ppc::StoreBig<uint32_t>(Base(), address, std::bit_cast<uint32_t>(value));
}

class WideScreen : public ::testing::Test {
 protected:
  void SetUp() override { patches::ApplyFrontEndResendSwitch(nullptr); }
  void TearDown() override { patches::ApplyFrontEndResendSwitch(nullptr); }
  // The target computation for view n with a 1280x720 target; gives the size it ends with.
  static std::pair<uint32_t, uint32_t> Target(uint32_t n) {
    // The record names the view at offset 8, entry n of the view table points at the target, and
    // the target holds width and height at 16 and 20. The size is written anew, so a repeated call
    // starts from 1280x720 again.
    const uint32_t record = kViewRecords + 16 * n, target = kTargets + 32 * n;
    ppc::StoreBig<uint32_t>(Base(), record + 8, n);
    ppc::StoreBig<uint32_t>(Base(), patches::kViewTable + patches::kViewRecordBytes * n, target);
    ppc::StoreBig<uint32_t>(Base(), target + 16, 1280);
    ppc::StoreBig<uint32_t>(Base(), target + 20, 720);
    PPCContext ctx{};
    ctx.r3.u64 = record;
    sub_822CEA60(ctx, Base());
    return {ppc::LoadBig<uint32_t>(Base(), sample::kViewTargetSize),
            ppc::LoadBig<uint32_t>(Base(), sample::kViewTargetSize + 4)};
  }
  static std::pair<float, float> FrontEnd(float x, float y) {
    StoreFloat(sample::kFrontEndScales, x);
    StoreFloat(sample::kFrontEndScales + 4, y);
    // Starts at 1, as if the matrix had been sent; 0 after the call means the patch asked for it
    // again.
    StoreFloat(patches::kFrontEndMatrixSent, 1);
    PPCContext ctx{};
    sub_8250AC68(ctx, Base());
    return {FloatAt(sample::kFrontEndScaled), FloatAt(sample::kFrontEndScaled + 4)};
  }
};

TEST_F(WideScreen, TheScaleIsClampedKeptAndToldToTheGame) {
  struct Case {
    float x, y;
    float kept_x, kept_y;
    float aspect;
    const char* line;  // printed when it changed
  };
  // The aspect ratio is 16:9 times y over x: 1.7777778 * 1 / 0.75 = 2.3703704. It is taken after x
  // is held to 0.1 to 1 and y to 0.5 to 1. Repeating a scale prints nothing.
  const Case cases[] = {
      {0.75f, 1, 0.75f, 1, 2.3703704f, "[uw] view scale x 0.7500 y 1.0000\n"},
      {0.75f, 1, 0.75f, 1, 2.3703704f, ""},
      {0.05f, 0.3f, 0.1f, 0.5f, 0.5f * 1.7777778f / 0.1f, "[uw] view scale x 0.1000 y 0.5000\n"},
      {2, 2, 1, 1, 1.7777778f, "[uw] view scale x 1.0000 y 1.0000\n"},
  };
  test_support::StderrCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
    patches::SetViewScale(c.x, c.y);
    EXPECT_EQ(patches::ViewScaleX(), c.kept_x);
    EXPECT_EQ(patches::ViewScaleY(), c.kept_y);
    EXPECT_FLOAT_EQ(FloatAt(patches::kAspectRatio), c.aspect);
    EXPECT_EQ(capture.Take(), c.line);
  }
  EXPECT_TRUE(patches::WideScreenSupported());
}

TEST_F(WideScreen, TheThreeDViewsAreWidenedAndOthersOnlyReported) {
  test_support::StderrCapture capture;
  EXPECT_FALSE(patches::IsViewWidened());
  patches::SetViewScale(0.75f, 0.9f);
  capture.Take();
  struct Case {
    uint32_t view;
    uint32_t width, height;
    const char* line;  // the first time only
  };
  // At 0.75 by 0.9, 1280x720 becomes 960x648. View 3 is reported but keeps its size; view 64 keeps
  // it without a line.
  const Case cases[] = {
      {1, 960, 648, "[uw] view 1: target 1280x720, widened\n"},
      {3, 1280, 720, "[uw] view 3: target 1280x720\n"},
      {21, 960, 648, "[uw] view 21: target 1280x720, widened\n"},
      {64, 1280, 720, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(Target(c.view), std::make_pair(c.width, c.height));
      EXPECT_EQ(capture.Take(), again == 0 ? c.line : "");
    }
  }
  EXPECT_TRUE(patches::IsViewWidened());
  // A view whose table entry is empty is reported with a zero target.
  ppc::StoreBig<uint32_t>(Base(), kViewRecords + 16 * 6 + 8, 6);
  // View 6 is not among the cases above; a view reported before would print nothing here.
  ppc::StoreBig<uint32_t>(Base(), patches::kViewTable + patches::kViewRecordBytes * 6, 0);
  PPCContext ctx{};
  ctx.r3.u64 = kViewRecords + 16 * 6;
  sub_822CEA60(ctx, Base());
  EXPECT_EQ(capture.Take(), "[uw] view 6: target 0x0\n");
}

TEST_F(WideScreen, TheViewportIsScaledWhetherCalledDirectlyOrIndirectly) {
  struct Case {
    float x, y;
    float expected[4];
  };
  // The rectangle shrinks about its centre: at x 0.5 the width drops from 0.5 to 0.25 and the left
  // edge moves in by half the loss, 0.25 + 0.125 = 0.375. These numbers are exact in binary, so
  // EXPECT_EQ can compare them.
  const Case cases[] = {{1, 1, {0.25f, 0.125f, 0.5f, 0.75f}},
                        {0.5f, 1, {0.375f, 0.125f, 0.25f, 0.75f}},
                        {1, 0.5f, {0.25f, 0.3125f, 0.5f, 0.375f}}};
  test_support::StderrCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
    patches::SetViewScale(c.x, c.y);
    for (bool indirect : {false, true}) {
      PPCContext ctx{};
      ctx.f1.f64 = 0.25;
      ctx.f2.f64 = 0.125;
      ctx.f3.f64 = 0.5;
      ctx.f4.f64 = 0.75;
      // The indirect call finds the function by its address, so a patch covering just direct calls
      // would leave this pass unscaled.
      if (indirect)
        CallIndirect(ctx, Base(), 0x82505248);
      else
        sub_82505248(ctx, Base());
      for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(FloatAt(sample::kViewport + 4 * k), c.expected[k]) << k;
    }
  }
}

TEST_F(WideScreen, TheFrontEndMatrixIsScaledAndResent) {
  test_support::StderrCapture capture;
  // Expects a view scale of 1 and no front-end scale kept yet; the test sets neither itself.
  EXPECT_EQ(patches::FrontEndScaleX(), 0);
  // At scale 1 the matrix passes unchanged; the first call still resends it.
  EXPECT_EQ(FrontEnd(0.5f, 0.25f), std::make_pair(0.5f, 0.25f));
  EXPECT_EQ(FloatAt(patches::kFrontEndMatrixSent), 0);
  EXPECT_EQ(patches::FrontEndScaleX(), 0.5f);
  EXPECT_EQ(patches::FrontEndScaleY(), 0.25f);
  EXPECT_EQ(capture.Take(), "[uw] front-end matrix x 0.5000 y 0.2500: sent to the game again\n");
  FrontEnd(0.5f, 0.25f);  // no change: nothing sent
  EXPECT_EQ(FloatAt(patches::kFrontEndMatrixSent), 1);
  EXPECT_EQ(capture.Take(), "");
  patches::SetViewScale(0.5f, 1);
  capture.Take();
  // The game's scales are the same as before; the product changes, 0.5 * 0.5 = 0.25, and that
  // alone brings on a resend.
  EXPECT_EQ(FrontEnd(0.5f, 0.25f), std::make_pair(0.25f, 0.25f));
  std::string lines = capture.Take();
  // Fourteen more changes make sixteen lines; the seventeenth still resends, silently.
  for (int n = 0; n < 15; ++n) {
    FrontEnd(0.01f * n + 0.1f, 0.25f);
    EXPECT_EQ(FloatAt(patches::kFrontEndMatrixSent), 0) << n;
    lines += capture.Take();
  }
  size_t count = 0;
  for (size_t at = lines.find("[uw] front-end"); at != std::string::npos; at = lines.find("[uw] front-end", at + 1))
    ++count;
  // The test's first line was taken separately, so this counts the one after SetViewScale and the
  // loop's first fourteen.
  EXPECT_EQ(count, 15u);
  EXPECT_NE(lines.find(": sent to the game again (no more of these lines)\n"), std::string::npos);
  // The note with its leading space and newline is 26 characters long, so it must close the last
  // line printed.
  EXPECT_EQ(lines.rfind(" (no more of these lines)\n"), lines.size() - 26);
}

TEST_F(WideScreen, TheResendSwitchOff) {
  // With resending off the matrix is still scaled and its scale kept; the flag stays at 1 and no
  // line is printed.
  patches::ApplyFrontEndResendSwitch("0");
  test_support::StderrCapture capture;
  patches::SetViewScale(0.5f, 1);
  capture.Take();
  EXPECT_EQ(FrontEnd(0.5f, 0.25f), std::make_pair(0.25f, 0.25f));
  EXPECT_EQ(FloatAt(patches::kFrontEndMatrixSent), 1);
  EXPECT_EQ(patches::FrontEndScaleX(), 0.25f);
  EXPECT_EQ(capture.Take(), "");
}

}  // namespace
