// Edge bars and full-screen covers: which front-end quads match which kind with the view
// narrowed (or not), the fill rectangles they give in host pixels, always inside the draw's
// area, the rectangle test and the pixel rule's rounding, the covers' verdicts, and the
// recognition's line printed once per change of kind, count or view scale. The quads lie in
// guest physical memory as the game stores them (big-endian, stride 32).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu/renderer/edge_bars.h"
#include "gpu/renderer/guest_memory.h"
#include "tests/support/log_text.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using test_support::Occurrences;

// The quad's four vertices take 128 bytes here, and the texels start 1 MB higher, so neither store
// can reach the other. Both addresses have their low bits clear, which lets DrawOf OR type, format
// and endian bits into the same fetch words.
constexpr uint32_t kVertices = 0x00E00000;
constexpr uint32_t kTexels = 0x00F00000;
constexpr uint32_t kBlack = 0xFF000000u;
// The blend word under which the vignette matches; the vignette test swaps in 0x00010001 and
// expects kEdgeNone.
constexpr uint32_t kAlphaBlend = 0x07060706u;

// Stores the word byte by byte, highest first, so the layout doesn't depend on the host's byte
// order: 0xFF102030 lies in memory as FF 10 20 30.
void PutBig(uint32_t address, uint32_t word) {
  // Comes before physicalHost is read, on every store, so a test doesn't rely on another one
  // having run first.
  FindGuestMemoryHost();
  uint8_t* p = SharedMemory().physicalHost + address;
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
}

// Bounds go into the vertices as they are. The colours belong to the corners in PutQuad's order:
// (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax). They default to opaque black, so a bar
// or frame case needs only its four bounds.
struct Quad {
  float xmin, xmax, ymin, ymax;
  uint32_t colours[4] = {kBlack, kBlack, kBlack, kBlack};
};

// Vertices in the order a quad list draws them: round the rectangle.
void PutQuad(const Quad& q) {
  // Neighbours in this order share one coordinate. Swapping two entries would put diagonal corners
  // in a row, which IsAxisRect refuses.
  const float corners[4][2] = {{q.xmin, q.ymin}, {q.xmax, q.ymin}, {q.xmax, q.ymax}, {q.xmin, q.ymax}};
  for (uint32_t v = 0; v < 4; ++v) {
    // Only the first 16 of each vertex's 32 bytes are written; the rest keep what was there.
    const uint32_t at = kVertices + 32 * v;
    PutBig(at, std::bit_cast<uint32_t>(corners[v][0]));
    PutBig(at + 4, std::bit_cast<uint32_t>(corners[v][1]));
    PutBig(at + 8, 0);
    // The colour is dword 3 of the vertex, the index ReadQuadVertex is given when a later test
    // reads it back.
    PutBig(at + 12, q.colours[v]);
  }
}

// Sizes are in texels. The default 8x8 serves the cases where the texture plays no part; the
// backdrop and vignette cases pass 128x128.
struct Texture {
  uint32_t width = 8, height = 8, format = 6;
};

// A linear texture, all texels 0 unless set.
void ClearTexels(uint32_t words) {
  // The count is in 32-bit words, not bytes: a 128x128 texture needs 16384 words, which clear 64
  // KB.
  for (uint32_t k = 0; k < words; ++k) PutBig(kTexels + 4 * k, 0);
}

// Builds a draw that passes the common conditions, so a test can change one field and put the
// result down to that field. Vertices and texels are only pointed at: PutQuad, and ClearTexels
// where texels matter, must fill them before MatchEdgeBars runs.
EdgeBarDraw DrawOf(const Texture& t, uint32_t blend = kAlphaBlend) {
  EdgeBarDraw d;
  d.primitiveType = 13;
  d.vertexCount = 4;
  d.viewportEnables = 0x3F;
  d.blend = blend;
  d.hostWidth = 1280;
  d.hostHeight = 720;
  d.area = {0, 0, 1280, 720};
  d.fetch[0] = kVertices | 3;
  d.fetch[1] = (32u << 2) | 2;  // four vertices of 8 dwords, big-endian
  // The pitch field counts units of 32 texels: width 128 gives 4, and the default width 8 gives 0.
  d.texture[0] = (t.width / 32) << 22;
  d.texture[1] = kTexels | t.format | (2u << 6);
  // Width and height are stored less one: 128x128 gives 127 in the low bits and 127 again from bit
  // 13.
  d.texture[2] = (t.width - 1) | (t.height - 1) << 13;
  d.samplesTexture0 = true;
  return d;
}

// A candidate view with unit x and y scales and no translation, so the quad's coordinates reach
// the match unscaled. vx and vy are the view scales; 0.75 with 1 is the narrowed case used
// throughout.
EdgeBarView ViewOf(float vx, float vy) {
  EdgeBarView v;
  v.m[0] = 1;
  v.m[5] = 1;
  v.frontEndY = 1;
  v.vx = vx;
  v.vy = vy;
  v.frontEndMatrix = true;
  v.candidate = true;
  return v;
}

// Host pixels with right and bottom exclusive, in the same order as the four values of
// EdgeBarMatch::rects.
struct Rect {
  int32_t left, top, right, bottom;
};

// Expected edges follow (clip + 1) / 2 * size. The bar's fill starts at the view's edge, not the
// quad's: 0.75 gives 1120 of 1280. The black frame's 0.7125 is 0.95 of 0.75 and gives 184 and
// 1096, its 0.95 in y gives 18 and 702. Its side strips span only rows 18 to 702, so they don't
// overlap the full-width ones. A bar that reaches the screen edge keeps its kind but has no
// rectangles.
TEST(EdgeBars, QuadsMatchTheirKindAndFillInsideTheDrawsArea) {
  const uint32_t backdropColours[4] = {0xFF102030, 0xFF405060, 0xF0000000, 0xFFFFFFFF};
  struct Case {
    const char* name;
    Quad quad;
    Texture texture;
    float vx, vy;
    Edges area;
    uint8_t kind;
    std::vector<Rect> rects;
  } cases[] = {
      {"a right bar fills from 0.75 to the edge over the full height", {0.45f, 0.95f, -1.05f, 1.05f}, {}, 0.75f, 1,
       {0, 0, 1280, 720}, kEdgeRightBar, {{1120, 0, 1280, 720}}},
      {"clamped to a smaller area", {0.45f, 0.95f, -1.05f, 1.05f}, {}, 0.75f, 1, {0, 10, 1200, 700}, kEdgeRightBar,
       {{1120, 10, 1200, 700}}},
      {"a bar reaching the screen edge fills nothing", {0.45f, 1.2f, -1.05f, 1.05f}, {}, 0.75f, 1, {0, 0, 1280, 720},
       kEdgeRightBar, {}},
      {"a left bar", {-0.95f, -0.45f, -1.05f, 1.05f}, {}, 0.75f, 1, {0, 0, 1280, 720}, kEdgeLeftBar,
       {{0, 0, 160, 720}}},
      {"view scales 1 and 1: no bar", {0.45f, 0.95f, -1.05f, 1.05f}, {}, 1, 1, {0, 0, 1280, 720}, kEdgeNone, {}},
      {"a black frame at 0.95 of the view fills four strips", {-0.7125f, 0.7125f, -0.95f, 0.95f}, {}, 0.75f, 1,
       {0, 0, 1280, 720}, kEdgeBlackFrame, {{0, 702, 1280, 720}, {0, 0, 1280, 18}, {0, 18, 184, 702}, {1096, 18, 1280, 702}}},
      {"at 0.995 of the view it is a layer, stretched", {-0.74625f, 0.74625f, -0.995f, 0.995f}, {}, 0.75f, 1,
       {0, 0, 1280, 720}, kEdgeLayer, {}},
      {"a layer reaching 1 on both axes is left alone", {-1, 1, -1, 1}, {}, 1, 1, {0, 0, 1280, 720}, kEdgeNone, {}},
      {"a backdrop with differing colours fills both sides", {-0.75f, 0.75f, -1, 1}, {128, 128, 6}, 0.75f, 1,
       {0, 0, 1280, 720}, kEdgeBackdrop, {{1120, 0, 1280, 720}, {0, 0, 160, 720}}},
  };
  // Index 8 is the backdrop row, the only one that needs differing colours. Adding or moving a row
  // above it means changing this index.
  std::copy(backdropColours, backdropColours + 4, cases[8].quad.colours);
  for (const Case& c : cases) {
    // Every case reuses the same guest memory, so the quad has to be stored before its match.
    PutQuad(c.quad);
    EdgeBarDraw d = DrawOf(c.texture);
    d.area = c.area;
    const EdgeBarMatch m = MatchEdgeBars(d, ViewOf(c.vx, c.vy));
    EXPECT_EQ(m.kind, c.kind) << c.name;
    // Has to stop the test on a mismatch: the loop below indexes the expected vector by the
    // match's count and would read past its end.
    ASSERT_EQ(m.count, c.rects.size()) << c.name;
    for (uint32_t k = 0; k < m.count; ++k) {
      const int32_t* r = m.rects[k];
      EXPECT_EQ(r[0], c.rects[k].left) << c.name << " rect " << k;
      EXPECT_EQ(r[1], c.rects[k].top) << c.name << " rect " << k;
      EXPECT_EQ(r[2], c.rects[k].right) << c.name << " rect " << k;
      EXPECT_EQ(r[3], c.rects[k].bottom) << c.name << " rect " << k;
      // Checks the area rule by itself, so a wrongly typed expected rectangle outside the area
      // fails too.
      EXPECT_TRUE(r[0] >= c.area.left && r[2] <= c.area.right && r[1] >= c.area.top && r[3] <= c.area.bottom)
          << c.name;
    }
  }
}

TEST(EdgeBars, TheStretchMapsTheQuadOntoTheScreensEdges) {
  PutQuad({-0.74625f, 0.74625f, -0.995f, 0.995f});
  EdgeBarDraw d = DrawOf({});
  // Different x and y scales, a negative y and an x offset make a swapped axis, a lost sign or a
  // dropped offset show up. The right corner should land at 0.5 * 1.02 + 0.25 = 0.76, the left at
  // -0.51 + 0.25 = -0.26.
  d.posScale[0] = 0.5f;
  d.posScale[1] = -1;
  d.posScale[2] = 0.25f;
  const EdgeBarMatch m = MatchEdgeBars(d, ViewOf(0.75f, 1));
  ASSERT_EQ(m.kind, kEdgeLayer);
  // The quad's corners land on ±1.02 before the draw's own transform.
  const float corners[2] = {-0.74625f, 0.74625f};
  for (const float x : corners)
    EXPECT_NEAR(m.stretch[0] * x + m.stretch[2], 0.5f * std::copysign(1.02f, x) + 0.25f, 1e-5f);
  // The y scale of -1 flips the axis, so the corner at +0.995 ends at -1.02.
  EXPECT_NEAR(m.stretch[1] * 0.995f + m.stretch[3], -1.02f, 1e-5f);
}

// Uses the black frame's bounds with half-transparent white, so the kind now hangs on the texels
// and the blend. The five samples are the centre and the points a quarter and three quarters along
// each axis: 32, 64 and 96 of 128.
TEST(EdgeBars, AVignetteNeedsItsFiveTexelsClear) {
  const Texture vignette{128, 128, 6};
  const Quad quad{-0.7125f, 0.7125f, -0.95f, 0.95f, {0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF}};
  PutQuad(quad);
  ClearTexels(128 * 128);
  EXPECT_EQ(MatchEdgeBars(DrawOf(vignette), ViewOf(0.75f, 1)).kind, kEdgeVignette);
  // Each of the five in turn non-zero.
  const uint32_t texels[5][2] = {{64, 64}, {32, 64}, {96, 64}, {64, 32}, {64, 96}};
  for (const auto& t : texels) {
    ClearTexels(128 * 128);
    // Texels lie row by row, four bytes each: (32, 64) is word 64 * 128 + 32 = 8224, byte offset
    // 0x8080. Only the top byte is set, to 1, so even the faintest value there must refuse.
    PutBig(kTexels + 4 * (t[1] * 128 + t[0]), 0x01000000);
    EXPECT_EQ(MatchEdgeBars(DrawOf(vignette), ViewOf(0.75f, 1)).kind, kEdgeNone) << t[0] << "," << t[1];
  }
  // Removes the last round's texel; otherwise that, and not the blend, could cause the refusal
  // below.
  ClearTexels(128 * 128);
  // Only the exact alpha blend.
  EXPECT_EQ(MatchEdgeBars(DrawOf(vignette, 0x00010001), ViewOf(0.75f, 1)).kind, kEdgeNone);
}

TEST(EdgeBars, TheCommonConditionsRefuse) {
  PutQuad({0.45f, 0.95f, -1.05f, 1.05f});
  // Each change breaks one condition of a draw that otherwise matches. With the buffer cut to 31
  // dwords, the fourth vertex, dwords 24 to 31, loses its last one, and the match is refused
  // although PutQuad stores nothing there.
  struct Case {
    const char* name;
    void (*change)(EdgeBarDraw&, EdgeBarView&);
  } cases[] = {
      {"not a quad list", [](EdgeBarDraw& d, EdgeBarView&) { d.primitiveType = 4; }},
      {"eight vertices", [](EdgeBarDraw& d, EdgeBarView&) { d.vertexCount = 8; }},
      {"occlusion-counted", [](EdgeBarDraw& d, EdgeBarView&) { d.counted = true; }},
      {"not a candidate", [](EdgeBarDraw&, EdgeBarView& v) { v.candidate = false; }},
      {"a translation in c0", [](EdgeBarDraw&, EdgeBarView& v) { v.m[3] = 0.1f; }},
      {"another y scale", [](EdgeBarDraw&, EdgeBarView& v) { v.m[5] = 0.9f; }},
      {"a NaN front-end scale", [](EdgeBarDraw&, EdgeBarView& v) { v.frontEndY = std::nanf(""); }},
      {"a viewport enable off", [](EdgeBarDraw& d, EdgeBarView&) { d.viewportEnables = 0x7; }},
      {"no texture 0", [](EdgeBarDraw& d, EdgeBarView&) { d.samplesTexture0 = false; }},
      {"a vertex past the buffer", [](EdgeBarDraw& d, EdgeBarView&) { d.fetch[1] = (31u << 2) | 2; }},
      // 32 × 0x20000000 + 8 wraps to 8 in 32 bits: it must stay past the buffer.
      {"an index offset that wraps the size test", [](EdgeBarDraw& d, EdgeBarView&) { d.baseVertex = 0x20000000; }},
      {"a view scale of 0", [](EdgeBarDraw&, EdgeBarView& v) { v.vx = 0; }},
  };
  for (const Case& c : cases) {
    EdgeBarDraw d = DrawOf({});
    EdgeBarView v = ViewOf(0.75f, 1);
    // Proves the unchanged draw matches, so the kEdgeNone that follows comes from the change
    // alone.
    ASSERT_EQ(MatchEdgeBars(d, v).kind, kEdgeRightBar);
    c.change(d, v);
    EXPECT_EQ(MatchEdgeBars(d, v).kind, kEdgeNone) << c.name;
  }
  uint32_t word;
  EdgeBarDraw d = DrawOf({});
  d.baseVertex = 0x20000000;
  EXPECT_FALSE(ReadQuadVertex(d, 0, 0, &word));
  d.baseVertex = 0;
  // Vertex 3, dword 3 is dword 27 of 32, inside the buffer. The word is read only after this
  // successful call.
  EXPECT_TRUE(ReadQuadVertex(d, 3, 3, &word));
  EXPECT_EQ(word, kBlack);
}

// Points are x, y pairs in drawing order, and either direction round the rectangle counts. With a
// tolerance of 0.001, an offset of 0.0009 passes and 0.002 doesn't.
TEST(EdgeBars, AxisRectangles) {
  struct Case {
    const char* name;
    float p[8];
    bool rect;
  } cases[] = {
      {"round the corners", {0, 0, 1, 0, 1, 1, 0, 1}, true},
      {"the other way round", {0, 0, 0, 1, 1, 1, 1, 0}, true},
      {"within the tolerance", {0, 0.0009f, 1, 0, 1.0009f, 1, 0, 1}, true},
      {"past the tolerance", {0, 0.002f, 1, 0, 1, 1, 0, 1}, false},
      {"diagonals in a row", {0, 0, 1, 1, 1, 0, 0, 1}, false},
      {"a corner twice", {0, 0, 1, 0, 1, 1, 1, 1}, false},
      {"a point in the middle", {0, 0, 1, 0, 0.5f, 0.5f, 0, 1}, false},
      {"flat", {0, 0, 1, 0, 1, 0, 0, 0}, false},
      {"a NaN", {0, 0, 1, 0, std::nanf(""), 1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    RectBounds b;
    EXPECT_EQ(IsAxisRect(c.p, 0.001f, &b), c.rect) << c.name;
  }
}

// Pixels are rounded to 1/256 first, and a result exactly on a half goes down. 100.501 * 256 =
// 25728.256 becomes 25728, exactly 100.5, so the edge is 100; 100.503 * 256 = 25728.768 becomes
// 25729, just over the half, so it is 101. Infinities stop at 2^24 either way.
TEST(EdgeBars, ThePixelRuleRoundsToA256thThenTakesTheEdge) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float c;
    int32_t n;
    int32_t edge;
  } cases[] = {
      {"clip 0.75 of 1280", 0.75f, 1280, 1120},
      {"a half pixel goes down", 2 * 100.5f / 1280 - 1, 1280, 100},
      {"within 1/512 of a half goes down", 2 * 100.501f / 1280 - 1, 1280, 100},
      {"past 1/512 of a half goes up", 2 * 100.503f / 1280 - 1, 1280, 101},
      {"negative pixels", -1.02f, 720, -7},
      {"a NaN takes the given edge", std::nanf(""), 1280, 42},
      {"infinity is clamped, not undefined", kInf, 1280, 16777216},
      {"minus infinity", -kInf, 1280, -16777216},
  };
  // The 1 and 0 leave the clip value as it is; 42 is the fallback edge, which only the NaN case
  // should return.
  for (const Case& c : cases) EXPECT_EQ(PixelEdge(c.c, 1, 0, c.n, 42), c.edge) << c.name;
}

// The picture spans 160 to 1120, as with a view scale of 0.75. Ten pixels short on every side
// gives 1, one pixel gives 0. The second and third cases share a rectangle 20 pixels short on the
// right, so colour alone separates verdict 2 from 3.
TEST(EdgeBars, CoverVerdicts) {
  CoverQuad base;
  const int32_t picture[4] = {160, 0, 1120, 720};
  std::copy(picture, picture + 4, base.picture);
  for (uint32_t& c : base.colours) c = 0xFF101010;
  base.band[0] = -1;
  base.band[1] = 1;
  base.band[2] = -1;
  base.band[3] = 1;
  struct Case {
    const char* name;
    Rect rect;
    uint32_t colour;
    bool filled;
    uint32_t verdict;
  } cases[] = {
      {"short on all four sides: a dark box", {170, 10, 1110, 710}, 0xFF101010, false, 1},
      {"short on one side: a dark layer", {160, 0, 1100, 720}, 0xFF101010, false, 2},
      {"a bright layer reaching the band: full-screen layer", {160, 0, 1100, 720}, 0xFFC0C0C0, false, 3},
      {"within a pixel is not short", {161, 1, 1119, 719}, 0xFF101010, false, 0},
      {"a filled frame is none", {170, 10, 1110, 710}, 0xFF101010, true, 0},
      {"nearly transparent is none", {170, 10, 1110, 710}, 0x30101010, false, 0},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so no rectangle, colour or flag carries over.
    CoverQuad q = base;
    q.rect[0] = c.rect.left;
    q.rect[1] = c.rect.top;
    q.rect[2] = c.rect.right;
    q.rect[3] = c.rect.bottom;
    for (uint32_t& colour : q.colours) colour = c.colour;
    q.filledFrameOrBackdrop = c.filled;
    EXPECT_EQ(ClassifyCover(q).verdict, c.verdict) << c.name;
  }
}

TEST(EdgeBars, TheLinePrintsOncePerChangeOfKindCountOrScale) {
  // What was last logged outlives a match, so without this an earlier test's line could keep the
  // first one here from printing.
  ResetEdgeBarLogsForTesting();
  test_support::StderrCapture capture;
  // The same draw (shader pair, frame) each time, its quad as given.
  const auto logQuad = [](const Quad& quad, float vx, uint8_t kind) {
    PutQuad(quad);
    EdgeBarDraw d = DrawOf({});
    // Frame and shader keys stay fixed, leaving kind, count and view scale as the only things that
    // can trigger a new line.
    d.frame = 7;
    d.vertexKey = 0x1111;
    d.pixelKey = 0x2222;
    const EdgeBarMatch m = MatchEdgeBars(d, ViewOf(vx, 1));
    EXPECT_EQ(m.kind, kind);
    m.Log(d, vx, 1);
  };
  // xmax sets the count: 0.95 fills one rectangle, 1.2 passes the screen edge and fills none.
  const auto logRightBar = [&](float xmax, float vx) { logQuad({0.45f, xmax, -1.05f, 1.05f}, vx, kEdgeRightBar); };
  logRightBar(0.95f, 0.75f);
  const std::string first = capture.Take();
  EXPECT_EQ(first,
            "[renderer] edge bars: frame 7 vs_0000000000001111 ps_0000000000002222: the right vid-cam bar (clip x "
            "0.450..0.950 y -1.050..1.050, colour FF000000; view scale x 0.7500 y 1.0000) fills 1 rectangle(s) past "
            "the 16:9 band, first [1120,1280)x[0,720) (host px)\n");
  logRightBar(0.95f, 0.75f);
  EXPECT_EQ(capture.Take(), "");
  logRightBar(1.2f, 0.75f);  // the count changes
  EXPECT_NE(capture.Take().find("reaches the screen edge: nothing to fill"), std::string::npos);
  logRightBar(1.2f, 0.7f);  // the scale changes
  EXPECT_NE(capture.Take().find("view scale x 0.7000"), std::string::npos);
  logRightBar(1.2f, 0.7f);
  EXPECT_EQ(capture.Take(), "");
  // The kind changes: the draw's centred black quad at 0.95 of the view is a black frame, and
  // grown to 0.995 a layer; each prints one line, once.
  const auto expectOneLine = [&](const std::string& text) {
    // Take also empties the capture, so the text is kept once for both checks.
    const std::string got = capture.Take();
    EXPECT_EQ(Occurrences(got, "\n"), 1u) << got;
    EXPECT_NE(got.find(text), std::string::npos) << got;
  };
  // Both are centred in the 0.75 view: 0.75 * 0.95 = 0.7125 for the frame, 0.75 * 0.995 = 0.74625
  // for the layer.
  const Quad frame{-0.7125f, 0.7125f, -0.95f, 0.95f}, layer{-0.74625f, 0.74625f, -0.995f, 0.995f};
  logQuad(frame, 0.75f, kEdgeBlackFrame);
  expectOneLine(": a black frame (clip x -0.712..0.712 y -0.950..0.950, colour FF000000; view scale x 0.7500 y "
                "1.0000) fills 4 rectangle(s) outside it");
  logQuad(frame, 0.75f, kEdgeBlackFrame);
  EXPECT_EQ(capture.Take(), "");
  logQuad(layer, 0.75f, kEdgeLayer);
  expectOneLine(": a full-screen layer short of the screen's edges (a fade) (clip x -0.746..0.746 y -0.995..0.995, "
                "colour FF000000; view scale x 0.7500 y 1.0000) stretched to the screen's edges\n");
  logQuad(layer, 0.75f, kEdgeLayer);
  EXPECT_EQ(capture.Take(), "");
  // Back to the bar, unchanged since its last line: nothing.
  logRightBar(1.2f, 0.7f);
  // Shows that the last state is kept for each kind: with one shared state, the frame and layer
  // lines in between would make the bar print again.
  EXPECT_EQ(capture.Take(), "");
}

}  // namespace
}  // namespace gpu::renderer
