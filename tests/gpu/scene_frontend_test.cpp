// Scene gpu_frontend through the built program on lavapipe, in a 2560 x 1080 window on a
// screen of that size: the view scale x 0.75 that the window's fit gives once the scene has
// widened its 3D view, each of the front end's quads recognised once with its fills, the
// front-end log under its cap, and the covers' lines naming an unknown caller; in a 1280 x
// 1024 window (view scale y 0.75) and without bar fill; and each window's picture, with bar
// fill and without, against the CPU reference of its covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/log_text.h"
#include "tests/support/rgb_picture.h"
#include "tools/render_reference/front_end_covers.h"

namespace {

using SceneFrontend = scene_runner::SceneRunner;
using scene_pictures::Occurrences;

constexpr const char* kScreen = "2560x1080x24";

scene_runner::Env Wide(scene_runner::Env extra = {}) {
  extra["DFMNW_WINDOW"] = "2560x1080";
  return extra;
}

TEST_F(SceneFrontend, EachFrontEndQuadIsRecognisedOnceWithItsFills) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide(), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  struct Line {
    const char* text;
  } lines[] = {
      {": the right vid-cam bar (clip x 0.450..0.950 y -1.050..1.050, colour FF000000; view scale x 0.7500 y "
       "1.0000) fills 1 rectangle(s) past the 16:9 band, first [1120,1280)x[0,720) (host px)\n"},
      {": the left vid-cam bar (clip x -0.950..-0.450 y -1.050..1.050, colour FF000000; view scale x 0.7500 y "
       "1.0000) fills 1 rectangle(s) past the 16:9 band, first [0,160)x[0,720) (host px)\n"},
      {": a black frame (clip x -0.712..0.712 y -0.950..0.950, colour FF000000; view scale x 0.7500 y 1.0000) fills "
       "4 rectangle(s) outside it (past the 16:9 band, and the band's border round it), first "},
      {": a full-band backdrop (black outside it) (clip x -0.750..0.750 y -1.000..1.000, colour FF203040; view scale "
       "x 0.7500 y 1.0000) fills 2 rectangle(s) outside it (past the 16:9 band, and the band's overscan rows), "
       "first [1120,1280)x[0,720) (host px)\n"},
      {": the Showcase's vignette (clear in the middle) (clip x -0.712..0.712 y -0.950..0.950, colour 00000000; "
       "view scale x 0.7500 y 1.0000) stretched to the screen's edges\n"},
      {": a full-screen layer short of the screen's edges (a fade) (clip x -0.746..0.746 y -0.995..0.995, colour "
       "40FFFFFF; view scale x 0.7500 y 1.0000) stretched to the screen's edges\n"},
  };
  for (const Line& line : lines) EXPECT_EQ(Occurrences(run.log, line.text), 1u) << line.text << "\n" << run.log;
  EXPECT_EQ(Occurrences(run.log, "[renderer] edge bars: frame "), 6u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[frontend]"), 0u);
  ExpectNoValidationMessages(run);
}

// A window narrower than 4:3 is filled to 4:3: view scale y 0.75, the right bar fills the
// strips above and below the view on its half of the screen, and the 66 vertices reaching
// past the band are clipped to its rows (90..630 of 720).
TEST_F(SceneFrontend, AnOldShapedWindowNarrowsTheViewsRows) {
  const scene_runner::SceneRun run =
      RunScene("gpu_frontend", {{"DFMNW_WINDOW", "1280x1024"}, {"DFMNW_LOG_FRONTEND", "1"}}, "1280x1024x24");
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[uw] view scale x 1.0000 y 0.7500\n"), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, ": the right vid-cam bar (clip x 0.600..1.267 y "), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "view scale x 1.0000 y 0.7500) fills 2 rectangle(s) past the 16:9 band, first "
                                 "[640,1280)x[0,90) (host px)\n"),
            1u)
      << run.log;
  EXPECT_EQ(Occurrences(run.log, " n66 (22 primitives) "), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, ": clipped to rows 90..630 (n > 64: not acted on) ["), 1u) << run.log;
  ExpectNoValidationMessages(run);
}

// Without bar fill nothing is matched; the full-width quad is still widened.
TEST_F(SceneFrontend, WithoutBarFillNothingIsMatched) {
  const scene_runner::SceneRun run =
      RunScene("gpu_frontend", Wide({{"DFMNW_BAR_FILL", "0"}, {"DFMNW_LOG_FRONTEND", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(Occurrences(run.log, "edge bars"), 0u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "view scale x 0.7500 y 1.0000: widened x1.063 y1.000\n"), 1u) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneFrontend, TheFrontEndLogStaysUnderItsCap) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide({{"DFMNW_LOG_FRONTEND", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_GT(Occurrences(run.log, "[frontend] "), 0u) << run.log;
  EXPECT_LE(Occurrences(run.log, "[frontend] "), 257u + 32u * 2 + 5u) << run.log;
  // The edge and inset candidates have their own cap: 256 lines, then the cap line once, after
  // them all.
  size_t candidates = 0, capLines = 0, candidatesBeforeCap = 0;
  for (const std::string& line : test_support::LinesStartingWith(run.log, "[frontend] ")) {
    if (line == "[frontend] edge candidate: cap reached (256 lines), no more") {
      ++capLines;
      candidatesBeforeCap = candidates;
    } else if (line.rfind("[frontend] edge candidate: frame ", 0) == 0 ||
               line.rfind("[frontend] inset candidate: frame ", 0) == 0) {
      ++candidates;
    }
  }
  EXPECT_LE(candidates, 256u) << run.log;
  EXPECT_LE(capLines, 1u) << run.log;
  if (capLines == 1) {
    EXPECT_EQ(candidatesBeforeCap, 256u) << "the cap line comes after the 256th candidate";
    EXPECT_EQ(candidates, 256u) << "and no candidate after it";
  }
  // The two bars are one group: the left one matches in the right one's frame.
  EXPECT_EQ(Occurrences(run.log, "[frontend] edge bars: matching from frame "), 5u) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneFrontend, CoversNameAnUnknownCaller) {
  const scene_runner::SceneRun run = RunScene("gpu_frontend", Wide({{"DFMNW_LOG_COVERS", "1"}}), kScreen);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_GT(Occurrences(run.log, "[covers] "), 0u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[covers] "), Occurrences(run.log, " quads noted); host ")) << run.log;
  EXPECT_NE(run.log.find(" caller unknown (key "), std::string::npos) << run.log;
  // No matrix origin is found or noted: each line names the matrix's hash and no quads.
  const std::regex unknown(R"(: frame \d+ caller unknown \(key [0-9A-F]{16}, 0 quads noted\); host \[)");
  for (const std::string& line : test_support::LinesStartingWith(run.log, "[covers] "))
    EXPECT_TRUE(std::regex_search(line, unknown)) << line;
  ExpectNoValidationMessages(run);
}

// The layout's pictures, painted in draw order from the covers' rules. `fx` and `fy` are the
// front-end matrix's x and y scales (the clip position of a layout value is value / 0.75 * fx
// across and value * fy down); `fill` whether bar fill is on.
namespace covers = render_reference::front_end;

covers::Colour Word(uint32_t argb) {  // a vertex colour word: red in the low byte
  return {{uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)}, uint8_t(argb >> 24)};
}
const covers::Colour kBlack = Word(0xFF000000u), kLayer = Word(0x40FFFFFFu), kOrange = Word(0xFF0080FFu),
                     kDarkBox = Word(0x80101010u), kGreen = Word(0xFF00FF00u);

struct Window {
  const char* name;
  float fx, fy;  // the front-end matrix's scales, the view scales of the window
  bool fill;
};

covers::Picture Reference(const Window& w) {
  covers::Picture p(1280, 720);
  const float vx = w.fx, vy = w.fy;  // the view scales the window's fit gives
  const bool wide = vx < 1;
  // A layout rectangle in clip space (its x was stored over 0.75, the matrix scales it by fx).
  const auto clip = [&](float x0, float x1, float y0, float y1) {
    return covers::ClipRect{x0 / 0.75f * w.fx, x1 / 0.75f * w.fx, y0 * w.fy, y1 * w.fy};
  };
  const auto fills = [&](const std::vector<covers::ClipRect>& rects) {
    for (const covers::ClipRect& r : rects) p.Paint(r, kBlack);
  };
  // The black frame, and with bar fill its four rectangles round it.
  const covers::ClipRect frame = clip(-0.7125f, 0.7125f, -0.95f, 0.95f);
  p.Paint(frame, kBlack);
  if (w.fill) fills(covers::FrameFills(frame));
  // The backdrop, its vertex colours interpolated. Where it covers the band's rows exactly (the
  // old-shaped window) it is scaled to the whole screen and not matched; otherwise with bar
  // fill it is cleared black past the band.
  const covers::ClipRect backdrop = clip(-0.75f, 0.75f, -1, 1);
  const float backdropCover = wide ? 1 : covers::CoverFactor(backdrop.y1, vy);
  p.Gradient(covers::Scaled(backdrop, backdropCover, backdropCover),
             {Word(0xFF203040u), Word(0xFF304050u), Word(0xFF405060u), Word(0xFF506070u)});
  if (w.fill && wide) fills(covers::BackdropFills(backdrop, vx, vy));
  // The bars, and with bar fill past the band.
  const covers::ClipRect right = clip(0.45f, 0.95f, -1.05f, 1.05f), left = clip(-0.95f, -0.45f, -1.05f, 1.05f);
  p.Paint(right, kBlack);
  if (w.fill) fills(covers::BarFills(true, right, vx, vy));
  p.Paint(left, kBlack);
  if (w.fill) fills(covers::BarFills(false, left, vx, vy));
  // The vignette adds nothing (its texture is clear where it is read). The layer covers the
  // band's rows in the old-shaped window (scaled, with or without bar fill); in the wide one
  // bar fill stretches it.
  const covers::ClipRect layer = clip(-0.74625f, 0.74625f, -0.995f, 0.995f);
  const float layerCover = wide ? 1 : covers::CoverFactor(layer.y1, vy);
  p.Paint(wide && w.fill ? covers::kStretched : covers::Scaled(layer, layerCover, layerCover), kLayer);
  // The full-width quad, widened in x when the view is narrowed across.
  const covers::ClipRect band = clip(-0.95f, 0.95f, -0.2f, 0.2f);
  p.Paint(covers::Scaled(band, wide ? covers::WidenFactor(band.x1, vx) : 1, 1), kOrange);
  p.Paint(clip(-0.7f, 0.7f, -0.9f, 0.9f), kDarkBox);
  // The 66 vertices: one triangle 22 times, clipped to the band's rows when the view's rows are
  // narrowed.
  const auto host = [&](float x, float y) { return std::array<float, 2>{640 * (x * w.fx + 1), 360 * (1 - y * w.fy)}; };
  const std::array<float, 2> a = host(-1.5f, -1.6f), b = host(1.5f, -1.6f), c = host(0, 1.6f);
  const float triangle[3][2] = {{a[0], a[1]}, {b[0], b[1]}, {c[0], c[1]}};
  const int32_t top = wide ? 0 : covers::PixelEdge(vy, -1, 0, 720);
  const int32_t bottom = wide ? 720 : covers::PixelEdge(-vy, -1, 0, 720);
  p.Triangle(triangle, kGreen, top, bottom);
  return p;
}

// The scene swaps at most 100 times while it waits for the view scale, however long the main
// loop takes to put it in force, so with 110 layout frames the 106th capture is always one of
// them.
constexpr const char* kLayoutFrames = "110";
constexpr const char* kLayoutCapture = "105";

// The check picture of a layout frame, written after the first front-end draw.
test_support::RgbPicture LayoutPicture(const scene_runner::SceneRun& run) {
  const size_t firstDraw = run.log.find("[frontend] ");
  const size_t written = run.log.find("[renderer] front buffer check written\n");
  EXPECT_NE(firstDraw, std::string::npos) << run.log;
  EXPECT_NE(written, std::string::npos) << run.log;
  EXPECT_LT(firstDraw, written) << run.log;
  test_support::RgbPicture picture = test_support::ReadPpm(run.workingFolder / "build" / "front_check.ppm");
  EXPECT_EQ(picture.width, 1280);
  EXPECT_EQ(picture.height, 720);
  return picture;
}

// Pixels that `want` decides and the picture differs in, as "(x,y) got/want" of the first few
// and the count.
std::string DecidedPixelsThatDiffer(const test_support::RgbPicture& got, const covers::Picture& want) {
  std::string text;
  size_t wrong = 0;
  for (uint32_t y = 0; y < want.height; ++y)
    for (uint32_t x = 0; x < want.width; ++x) {
      const size_t i = size_t{y} * want.width + x;
      if (!want.decided[i] || i * 3 + 2 >= got.rgb.size()) continue;
      bool same = true;
      for (int k = 0; k < 3; ++k) same = same && got.rgb[i * 3 + k] == want.rgb[i * 3 + k];
      if (same) continue;
      if (++wrong <= 8)
        text += "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got.rgb[i * 3]) + " " +
                std::to_string(got.rgb[i * 3 + 1]) + " " + std::to_string(got.rgb[i * 3 + 2]) + " want " +
                std::to_string(want.rgb[i * 3]) + " " + std::to_string(want.rgb[i * 3 + 1]) + " " +
                std::to_string(want.rgb[i * 3 + 2]) + "; ";
    }
  return wrong == 0 ? "" : text + std::to_string(wrong) + " pixels differ";
}

// Each window's picture against its covers' reference: the fills, the black clears, the
// stretched and covered layers, the widened quad, the row clip and the backdrop's interpolated
// colours with the blends over them are compared byte for byte (lavapipe's interpolation at
// pixel centres and its unorm rounding match the reference's); only pixel centres within 1/64
// pixel of the stray triangles' sloped edges are left out.
TEST_F(SceneFrontend, EachWindowsPictureIsItsCoversReference) {
  const struct {
    Window window;
    scene_runner::Env env;
    const char* screen;
  } runs[] = {
      {{"2560x1080", 0.75f, 1, true}, Wide(), kScreen},
      {{"1280x1024", 1, 0.75f, true}, {{"DFMNW_WINDOW", "1280x1024"}}, "1280x1024x24"},
      {{"2560x1080 without bar fill", 0.75f, 1, false}, Wide({{"DFMNW_BAR_FILL", "0"}}), kScreen},
      // No bar fills; the backdrop's and the layer's covers and the row clip still apply.
      {{"1280x1024 without bar fill", 1, 0.75f, false},
       {{"DFMNW_WINDOW", "1280x1024"}, {"DFMNW_BAR_FILL", "0"}},
       "1280x1024x24"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.window.name);
    scene_runner::Env env = r.env;
    env["DFMNW_CHECK_FRONT"] = kLayoutCapture;
    env["VANTREL_SCENE_FRAMES"] = kLayoutFrames;
    env["DFMNW_LOG_FRONTEND"] = "1";
    const scene_runner::SceneRun run = RunScene("gpu_frontend", env, r.screen);
    EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
    const covers::Picture want = Reference(r.window);
    EXPECT_EQ(DecidedPixelsThatDiffer(LayoutPicture(run), want), "");
    ExpectNoValidationMessages(run);
  }
}

}  // namespace
