// A draw's area, host scissor, viewport and posScale from the register file, with the target
// size given: no device.

#include <gtest/gtest.h>

#include <bit>

#include "gpu/register_file.h"
#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/edram_targets.h"

namespace gpu::renderer {
namespace {

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t XY(int32_t x, int32_t y) { return (static_cast<uint32_t>(x) & 0x7FFF) | (static_cast<uint32_t>(y) & 0x7FFF) << 16; }

struct Registers : RegisterFile {
  Registers() {
    values[0x200E] = XY(0, 0);
    values[0x200F] = XY(8192, 8192);
    values[0x2081] = 0x80000000u;  // window offset off for the scissor
    values[0x2082] = XY(8192, 8192);
    values[0x2302] = 1;
  }
  void Viewport(float xs, float xo, float ys, float yo, float zs = 1, float zo = 0) {
    values[0x2206] = 0x3F;
    values[0x210F] = F(xs);
    values[0x2110] = F(xo);
    values[0x2111] = F(ys);
    values[0x2112] = F(yo);
    values[0x2113] = F(zs);
    values[0x2114] = F(zo);
  }
};

struct Target {
  EdramTarget record;
  Target(uint32_t w, uint32_t h, RenderScale scale = {}) {
    record.guestWidth = w;
    record.guestHeight = h;
    record.scale = scale;
  }
};

TEST(DrawArea, ViewportPosScaleAndDepthRange) {
  Registers r;
  r.Viewport(640, 640, -360, 360, 0.9f, 0.2f);
  float pos[4];
  PosScale(ViewportOf(r), 1280, 720, pos);
  EXPECT_FLOAT_EQ(pos[0], 1);
  EXPECT_FLOAT_EQ(pos[1], -1);
  EXPECT_FLOAT_EQ(pos[2], 0);
  EXPECT_FLOAT_EQ(pos[3], 0);
  Target t(1280, 720);
  EdramTarget* targets[5] = {&t.record};
  const HostViewport host = HostViewportOf(ViewportOf(r), ExtentOf(targets));
  EXPECT_FLOAT_EQ(host.width, 1280);
  EXPECT_FLOAT_EQ(host.height, 720);
  EXPECT_FLOAT_EQ(host.minDepth, 0.2f);
  EXPECT_FLOAT_EQ(host.maxDepth, 1.0f);
  // The half-pixel centre convention moves both offsets.
  r.values[0x2302] = 0;
  const DrawViewport half = ViewportOf(r);
  EXPECT_FLOAT_EQ(half.xOffset, 640.5f);
  PosScale(half, 1280, 720, pos);
  EXPECT_NEAR(pos[2], 1.0f / 1280, 1e-6);
  // Disabled enables read as scale 1 and offset 0; the vertex window offset is added.
  r.values[0x2302] = 1;
  r.values[0x2206] = 0;
  r.values[0x2205] = 0x10000;
  r.values[0x2080] = XY(-32, 16);
  const DrawViewport plain = ViewportOf(r);
  EXPECT_FLOAT_EQ(plain.xScale, 1);
  EXPECT_FLOAT_EQ(plain.xOffset, -32);
  EXPECT_FLOAT_EQ(plain.yOffset, 16);
  // A host viewport at 3/2 covers the scaled target.
  Target scaled(1280, 720, {3, 2, 3, 2});
  EdramTarget* scaledTargets[5] = {nullptr, nullptr, nullptr, nullptr, &scaled.record};
  EXPECT_FLOAT_EQ(HostViewportOf(plain, ExtentOf(scaledTargets)).width, 1920);
}

TEST(DrawArea, ScissorsClampedToTheTargetsAndScaled) {
  Target t(1280, 720);
  Target smaller(1280, 640);
  EdramTarget* targets[5] = {&t.record};
  struct Case {
    const char* name;
    uint32_t windowTopLeft, windowBottomRight, screenTopLeft;
    Edges expected;
  } cases[] = {
      {"a window scissor inside", 0x80000000u | XY(0, 0), XY(640, 480), XY(0, 0), {0, 0, 640, 480}},
      {"reaching past the target", 0x80000000u | XY(100, 50), XY(4000, 4000), XY(0, 0), {100, 50, 1280, 720}},
      {"entirely outside", 0x80000000u | XY(2000, 10), XY(3000, 20), XY(0, 0), {1280, 10, 1280, 20}},
      {"below the screen scissor's top-left", 0x80000000u | XY(0, 0), XY(10, 10), XY(100, 200),
       {100, 200, 100, 200}},
  };
  for (const Case& c : cases) {
    Registers r;
    r.values[0x2081] = c.windowTopLeft;
    r.values[0x2082] = c.windowBottomRight;
    r.values[0x200E] = c.screenTopLeft;
    const Edges area = DrawArea(r, false, targets);
    EXPECT_EQ(area, c.expected) << c.name;
  }
  Registers r;
  r.values[0x2082] = XY(640, 480);
  EXPECT_EQ(ToHostRect({3, 2, 3, 2}, DrawArea(r, false, targets)), (HostBox{0, 0, 960, 720}));
  EXPECT_TRUE(Empty(Edges{1280, 10, 1280, 20}));
  // The window offset moves the scissor unless bit 31 turns it off; negative corners are 0.
  r.values[0x2081] = XY(0, 0);
  r.values[0x2080] = XY(-100, 20);
  EXPECT_EQ(ScissorRect(r), (Edges{0, 20, 540, 500}));
  // The smallest target decides the size; with the window offset in use and the cut not
  // applied, the area is the whole target whatever the scissor says.
  EdramTarget* two[5] = {&t.record, nullptr, nullptr, nullptr, &smaller.record};
  EXPECT_EQ(DrawArea(r, true, two), (Edges{0, 0, 1280, 640}));
}

TEST(DrawArea, WindowOffsetOnlyWithTilingMultisamplingAndTheVertexOffset) {
  Registers r;
  r.values[0x2080] = XY(-1280, 0);
  EXPECT_EQ(WindowOffset(r, true).x, 0);
  r.values[0x2000] = 1u << 16;
  EXPECT_EQ(WindowOffset(r, true).x, 0);
  r.values[0x2205] = 0x10000;
  EXPECT_EQ(WindowOffset(r, true).x, 1280);
  EXPECT_EQ(WindowOffset(r, true).y, 0);
  EXPECT_TRUE(WindowOffsetInUse(r, true));
  EXPECT_EQ(WindowOffset(r, false).x, 0);
}

}  // namespace
}  // namespace gpu::renderer
