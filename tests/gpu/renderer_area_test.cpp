// The untiled area from register values alone: the viewport cut and its codes, the
// split-screen state polled once a frame from the game's byte, SharesEdge, the targets'
// records of a frame's cut draws and the clamp of counted draws to their viewport. No device.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "gpu/register_file.h"
#include "gpu/renderer/counted_draw.h"
#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/split_screen_state.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untiled_area.h"
#include "patches/split_screen.h"
#include "runtime/kernel/guest_memory.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

// The registers hold floats as their raw bits: 1.0 is stored as 0x3F800000.
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// Packs two signed 15-bit numbers, x in the low half and y from bit 16. The masks keep a negative
// x out of y's bits: -1 becomes 0x7FFF. XY(320, 180) is 0x00B40140.
uint32_t XY(int32_t x, int32_t y) { return (static_cast<uint32_t>(x) & 0x7FFF) | (static_cast<uint32_t>(y) & 0x7FFF) << 16; }

// Register values with which a draw's viewport covers a 1280x720 target exactly and nothing stops
// the cut. Each test changes just the values its case is about.
struct Registers : RegisterFile {
  Registers() {
    values[0x2000] = 1280 | 2u << 16;  // pitch 1280, 4 samples
    values[0x200F] = XY(8192, 8192);
    values[0x2082] = XY(8192, 8192);
    values[0x2302] = 1;
    // 640 ± 640 gives 0 to 1280 across and 360 ± 360 gives 0 to 720 down. The negative y scale
    // flips the picture without changing the edges.
    Viewport(640, 640, -360, 360);
  }
  void Viewport(float xs, float xo, float ys, float yo) {
    // All six enable bits are set. Clearing one of them, as a case below does with 0x3E, makes the
    // viewport unusable for the cut.
    values[0x2206] = 0x3F;
    values[0x210F] = F(xs);
    values[0x2110] = F(xo);
    values[0x2111] = F(ys);
    values[0x2112] = F(yo);
  }
};

// The renderer reads this byte at its first poll of a frame, so a change takes effect only after
// NextFrame().
void SetSplitScreenByte(uint8_t value) { kernel::g_guest_memory.base[patches::kSplitScreenByte] = value; }

// Each case runs in a frame of its own, so that the split-screen state is polled afresh.
void NextFrame() { ++TheRenderer().frame; }

// One viewport cut: `set` changes the default registers, `keepWhole` goes into the target's
// readPast flag, and `want` holds left, top, right and bottom, not a width and height.
struct CutCase {
  const char* name;
  uint32_t mode;
  bool split;
  void (*set)(Registers&);
  bool keepWhole;
  Edges want;
  ViewportCutResult code;
};

TEST(UntiledArea, ViewportCutCases) {
  const Edges whole{0, 0, 1280, 720};
  // The edges are offset ± scale, then clamped to the target. An offset of 1000 with a scale of
  // 640 gives 360 to 1640, cut to 360 to 1280. An offset of 2000 with a scale of 100 lies wholly
  // outside, and both x edges end at 1280, an empty area.
  const CutCase cases[] = {
      {"unset mode, no split screen: not applied", 0, false, [](Registers&) {}, false, whole,
       ViewportCutResult::NotApplied},
      {"split screen applies the cut with the variable unset", 0, true, [](Registers& r) { r.Viewport(640, 640, -180, 180); },
       false, {0, 0, 1280, 360}, ViewportCutResult::Cut},
      {"split screen ignores the keep-whole flag", 0, true, [](Registers& r) { r.Viewport(640, 640, -180, 540); }, true,
       {0, 360, 1280, 720}, ViewportCutResult::Cut},
      {"the keep-whole flag outside split screen", 1, false, [](Registers&) {}, true, whole, ViewportCutResult::ReadPast},
      {"the half pixel with no window offset", 1, false, [](Registers& r) { r.values[0x2302] = 0; }, false, whole,
       ViewportCutResult::Cut},
      {"the window offset moves the centre", 1, false,
       [](Registers& r) {
         // 160 ± 160 by 90 ± 90 is 0 to 320 by 0 to 180. The window offset of (320, 180) then
         // moves it to 320 to 640 by 180 to 360.
         r.Viewport(160, 160, -90, 90);
         r.values[0x2205] = 0x10000;
         r.values[0x2080] = XY(320, 180);
       },
       false, {320, 180, 640, 360}, ViewportCutResult::Cut},
      {"a viewport past the target is clamped", 1, false, [](Registers& r) { r.Viewport(640, 1000, -360, 360); }, false,
       {360, 0, 1280, 720}, ViewportCutResult::Cut},
      {"a viewport right of the target", 1, false, [](Registers& r) { r.Viewport(100, 2000, -360, 360); }, false,
       {1280, 0, 1280, 720}, ViewportCutResult::Cut},
      {"clipping off", 1, false, [](Registers& r) { r.values[0x2204] = 0x10000; }, false, whole,
       ViewportCutResult::ClippingOff},
      {"a viewport enable clear", 1, false, [](Registers& r) { r.values[0x2206] = 0x3E; }, false, whole,
       ViewportCutResult::NoViewportTransform},
      {"a NaN scale", 1, false, [](Registers& r) { r.values[0x210F] = F(std::numeric_limits<float>::quiet_NaN()); }, false,
       whole, ViewportCutResult::NoViewportTransform},
      {"an infinite offset", 1, false, [](Registers& r) { r.values[0x2112] = F(INFINITY); }, false, whole,
       ViewportCutResult::NoViewportTransform},
  };
  // Keeps the lines printed when split screen turns on and off out of the test's output.
  test_support::StderrCapture quiet;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    RendererOptions().untiledArea = c.mode;
    SetSplitScreenByte(c.split ? 1 : 0);
    // Comes after the byte is set, or the frame's poll could already have been made with the old
    // value.
    NextFrame();
    Registers r;
    c.set(r);
    EdramTarget target;
    target.untiledArea.readPast = c.keepWhole;
    // The other four slots are null, as for a draw with a single target.
    EdramTarget* targets[5] = {&target};
    // Starts as Cut, so any other expected code must have been written by the call.
    ViewportCutResult code = ViewportCutResult::Cut;
    EXPECT_EQ(ViewportCut(r, targets, 1280, 720, &code), c.want);
    EXPECT_EQ(code, c.code);
  }
  // The byte, the frame's poll and the option are shared by the whole process, so they are put
  // back for the tests that follow.
  SetSplitScreenByte(0);
  NextFrame();
  RendererOptions().untiledArea = 0;
}

TEST(UntiledArea, ModesApplyTheCutByFrameWindowAndSplitScreen) {
  // Mode 1 cuts in any frame and mode 0 in none. Mode 2 changes over at multiples of 120 frames:
  // 119 is off, 120 on and 240 off again. Split screen overrides both, as the pairs at frames 0
  // and 240 show.
  struct Case {
    uint32_t mode;
    bool split;
    uint64_t frame;
    bool applies;
  } cases[] = {
      {1, false, 0, true},   {0, false, 130, false}, {0, true, 0, true},  {2, false, 119, false},
      {2, false, 120, true}, {2, false, 240, false}, {2, true, 240, true},
  };
  for (const Case& c : cases) EXPECT_EQ(CutApplies(c.mode, c.split, c.frame), c.applies) << c.mode << " " << c.frame;
}

TEST(UntiledArea, SplitScreenChangesPrintOnceAtTheFirstPollOfAFrame) {
  struct Poll {
    uint64_t frame;
    bool on;
  };
  // Static, so that the lambda handed to PollSplitScreen can read it without a capture.
  static bool answer = false;
  SplitScreen state;
  std::string line;
  const auto poll = [](uint64_t frame, SplitScreen& s, std::string& out) {
    // Cleared before each poll, so an empty line afterwards means that this poll printed nothing.
    out.clear();
    return PollSplitScreen(s, frame, [] { return answer; }, &out);
  };
  // Off at the first poll says nothing.
  EXPECT_FALSE(poll(499, state, line));
  EXPECT_EQ(line, "");
  answer = true;
  EXPECT_FALSE(poll(499, state, line)) << "frame 499 was polled already";
  EXPECT_TRUE(poll(500, state, line));
  EXPECT_EQ(line,
            "[renderer] split screen on at frame 500: untiled draws are cut to their own view, a second view restarts "
            "its pass\n");
  // A second poll in frame 500 gives the stored answer and doesn't repeat the line.
  EXPECT_TRUE(poll(500, state, line));
  EXPECT_EQ(line, "");
  answer = false;
  EXPECT_FALSE(poll(501, state, line));
  EXPECT_EQ(line, "[renderer] split screen off at frame 501\n");
  // The first poll of a run prints when it finds split screen on.
  SplitScreen fresh;
  answer = true;
  EXPECT_TRUE(poll(7, fresh, line));
  EXPECT_NE(line, "");
}

TEST(UntiledArea, SharesEdgeAlongAWholeEdgeOnly) {
  // Boxes are x, y, width and height. In the first case 0 + 640 meets the second box's 640 and
  // both span 0 to 720. In the third a gap of 10 pixels parts them. In the last the heights are
  // 360 and 300, so just a part of the edge is common.
  struct Case {
    HostBox a, b;
    bool shares;
  } cases[] = {
      {{0, 0, 640, 720}, {640, 0, 640, 720}, true},
      {{640, 0, 640, 720}, {0, 0, 640, 720}, true},
      {{0, 0, 640, 720}, {650, 0, 630, 720}, false},
      {{0, 0, 1280, 360}, {0, 360, 1280, 360}, true},
      {{0, 0, 1280, 360}, {0, 360, 1280, 300}, true},  // same left and right, bottom meets top
      {{0, 0, 640, 360}, {640, 0, 640, 300}, false},  // a shorter neighbour
  };
  for (const Case& c : cases) EXPECT_EQ(SharesEdge(c.a, c.b), c.shares) << c.a.x << "," << c.b.x << "," << c.b.width;
}

// Draws cut to (x, y, w, h) guest pixels (at 1x, host pixels too) on one target, one frame.
struct Cuts {
  // Lives across calls of Frame, so a flag set in one frame can be seen to last into the next.
  EdramTarget target;
  std::string Frame(std::initializer_list<HostBox> boxes) {
    // A new frame makes the areas compared those of this call alone; the frame before must not
    // count.
    NextFrame();
    test_support::StderrCapture capture;
    Registers r;
    EdramTarget* targets[5] = {&target};
    TargetExtent extent{1280, 720, {}};
    for (const HostBox& b : boxes) {
      ViewportCutResult code = ViewportCutResult::Cut;
      // Edges want the far corner: the box 500, 500, 100, 100 becomes 500, 500, 600, 600.
      Edges area{b.x, b.y, b.x + b.width, b.y + b.height};
      CutUntiledArea(r, code, targets, 0, extent, 0x11, 0x22, area);
    }
    return capture.Take();
  }
};

TEST(UntiledArea, TwoCutAreasThatNeitherHoldNorAdjoinKeepTheWholeTarget) {
  RendererOptions().untiledArea = 1;
  Cuts adjoining;
  adjoining.target.base = 16;
  adjoining.target.pitch = 1280;
  EXPECT_EQ(adjoining.Frame({{0, 0, 640, 720}, {640, 0, 640, 720}}), "");
  const UntiledArea& a = adjoining.target.untiledArea;
  EXPECT_FALSE(a.readPast);
  EXPECT_TRUE(a.holds);
  // The two halves, 0 to 640 and 640 to 1280, are joined into one area that covers the target.
  EXPECT_EQ((HostBox{a.x, a.y, a.width, a.height}), (HostBox{0, 0, 1280, 720}));
  EXPECT_EQ(a.extentWidth, 1280u);
  // One inside the other holds too.
  EXPECT_EQ(adjoining.Frame({{0, 0, 640, 720}, {100, 100, 50, 50}}), "");
  EXPECT_FALSE(a.readPast);

  Cuts apart;
  apart.target.base = 32;
  apart.target.pitch = 1280;
  // 0 to 100 and 500 to 600 neither touch nor nest, so no single recorded area stands for both and
  // the target gives up its cut.
  const std::string first = apart.Frame({{0, 0, 100, 100}, {500, 500, 100, 100}});
  EXPECT_EQ(first,
            "[renderer] untiled area: frame " + std::to_string(TheRenderer().frame) +
                " target b32 p1280 cut to 100x100@0,0 and 100x100@500,500: its draws keep the whole target from now "
                "on\n");
  EXPECT_TRUE(apart.target.untiledArea.readPast);
  EXPECT_EQ(apart.Frame({{0, 0, 100, 100}, {500, 500, 100, 100}}), "") << "once for the target";
  // From then on its draws aren't cut.
  Registers r;
  // The default registers would give a plain cut in mode 1, so the ReadPast code below can come
  // only from the target's flag.
  EdramTarget* targets[5] = {&apart.target};
  ViewportCutResult code = ViewportCutResult::Cut;
  ViewportCut(r, targets, 1280, 720, &code);
  EXPECT_EQ(code, ViewportCutResult::ReadPast);
  RendererOptions().untiledArea = 0;
}

TEST(UntiledArea, AResolvePastTheCutDrawsKeepsTheWholeTargetOnce) {
  RendererOptions().untiledArea = 1;
  Cuts cuts;
  cuts.target.base = 48;
  cuts.target.pitch = 1280;
  cuts.target.hostWidth = 1280;
  // Taller than the frame's 720, so the allocation's height isn't what bounds a read.
  cuts.target.hostHeight = 2048;
  // Leaves a record of 640x360 drawn, against which the reads below are checked.
  cuts.Frame({{0, 0, 640, 360}});
  std::string log;
  {
    test_support::StderrCapture capture;
    CheckUntiledAreaRead(cuts.target, 0, 0, 640, 360, 0x1000);  // what was drawn
    // 2000 is first cut to 1280, which still passes the 640 drawn, so this read sets the flag and
    // prints.
    CheckUntiledAreaRead(cuts.target, 0, 0, 2000, 360, 0x1000);  // cut at the frame's extent: 1280 wide
    EXPECT_TRUE(cuts.target.untiledArea.readPast);
    // Larger still, but the flag is already set and nothing more is printed.
    CheckUntiledAreaRead(cuts.target, 0, 0, 1280, 720, 0x1000);
    log = capture.Take();
  }
  // Comparing the whole text also shows that the first read, which stays within the drawn area,
  // and the third printed nothing.
  EXPECT_EQ(log, "[renderer] untiled area: frame " + std::to_string(TheRenderer().frame) +
                                " resolve of target b48 p1280 reads 1280x360@0,0, past what its cut draws drew "
                                "(640x360@0,0 in frame " + std::to_string(TheRenderer().frame) +
                                "; dest 00001000): its draws keep the whole target from now on\n");
  // In split screen a read past the first view is the second view's: nothing happens.
  Cuts split;
  split.target.base = 64;
  split.target.hostWidth = 1280;
  split.target.hostHeight = 2048;
  split.Frame({{0, 0, 1280, 360}});
  SetSplitScreenByte(1);
  // The new byte is seen only in a new frame, but that leaves the record one frame old. Hence its
  // frame number is moved up by hand, so that split screen is what decides and not the record's
  // age.
  NextFrame();
  split.target.untiledArea.frame = TheRenderer().frame;  // the same frame's record
  {
    test_support::StderrCapture quiet;
    CheckUntiledAreaRead(split.target, 0, 0, 1280, 720, 0x2000);
  }
  EXPECT_FALSE(split.target.untiledArea.readPast);
  SetSplitScreenByte(0);
  NextFrame();
  RendererOptions().untiledArea = 0;
}

TEST(UntiledArea, RestartKeyCombinesThePresentTargets) {
  EdramTarget colour, depth;
  colour.base = 5;
  colour.pitch = 1280;
  depth.base = 100;
  depth.pitch = 1280;
  depth.depth = 1;
  EdramTarget* one[5] = {&colour};
  // For base 5 and pitch 1280 the low part is 0x500000 ^ 0xA00 = 0x500A00. The top byte is always
  // 0x33 here, which gives 0x3300000000500A00.
  EXPECT_EQ(RestartKey(one), (0x33ull << 56) | ((5ull << 20) ^ 2560));
  // The null slots between colour and depth are skipped: the expected key has one multiplication
  // for two targets, not four.
  EdramTarget* two[5] = {&colour, nullptr, nullptr, nullptr, &depth};
  const uint64_t key = ((5ull << 20) ^ 2560) * 0x9E3779B1ull + ((100ull << 20) ^ 2560) + 1;
  // The mask clears the top byte of the combined value before 0x33 goes in, so the two can't mix.
  EXPECT_EQ(RestartKey(two), (key & 0x00FFFFFFFFFFFFFFull) | (0x33ull << 56));
}

TEST(CountedDraws, ClampedToTheirViewportOrNotDrawnOrLeftWithTheirLine) {
  test_support::StderrCapture capture;
  // The counters are shared by the process, so the checks below compare differences and not
  // totals.
  ZpdCounters& c = Occlusion().counters;
  // One and a half host pixels for each guest pixel on both axes.
  const RenderScale half{3, 2, 3, 2};
  {
    Registers r;
    r.Viewport(50, 150, -50, 150);  // 100..200 x 100..200 guest pixels
    HostBox scissor{0, 0, 1920, 1080};
    EXPECT_TRUE(ClampCountedDraw(r, ViewportOf(r), half, scissor, 1, 2));
    // The guest's 100 to 200 becomes 150 to 300 on the host: a box at 150, 150 that is 150 wide
    // and high. The scissor is changed in place.
    EXPECT_EQ(scissor, (HostBox{150, 150, 150, 150}));
  }
  {
    Registers r;
    r.Viewport(50, 150, -50, 150);
    HostBox scissor{400, 0, 100, 1080};  // wholly right of the viewport
    const uint64_t outside = c.outsideViewport;
    // The viewport ends at 200 and the scissor starts at 400, so nothing is left to draw. The call
    // answers false and the draw is counted.
    EXPECT_FALSE(ClampCountedDraw(r, ViewportOf(r), {}, scissor, 1, 2));
    EXPECT_EQ(c.outsideViewport - outside, 1u);
  }
  {
    Registers r;
    r.values[0x210F] = F(std::numeric_limits<float>::quiet_NaN());  // a NaN edge becomes the scissor's
    HostBox scissor{10, 20, 30, 40};
    // A viewport that isn't a number drops the draw; it isn't let through unclamped.
    EXPECT_FALSE(ClampCountedDraw(r, ViewportOf(r), {}, scissor, 1, 2));
  }
  const uint64_t notClamped = c.notClamped;
  // Done twice, as both draws must be counted but the line may be printed once only.
  for (int k = 0; k < 2; ++k) {
    Registers r;
    // The same clipping-off value as in the viewport cut's cases. Without clipping the viewport
    // doesn't bound the draw, so it is drawn with its scissor untouched.
    r.values[0x2204] = 0x10000;
    HostBox scissor{10, 20, 30, 40};
    EXPECT_TRUE(ClampCountedDraw(r, ViewportOf(r), {}, scissor, 1, 2));
    EXPECT_EQ(scissor, (HostBox{10, 20, 30, 40}));
  }
  EXPECT_EQ(c.notClamped - notClamped, 2u);
  // The whole capture is this one line, so the clamped and dropped draws above printed nothing.
  EXPECT_EQ(capture.Take(),
            "[renderer] occlusion query: a counted draw without its viewport transform or with clipping off (VTE 03F, "
            "clip control 00010000): not clamped to its viewport\n");
}

}  // namespace
}  // namespace gpu::renderer
