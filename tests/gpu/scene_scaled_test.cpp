// Scene gpu_scaled through the built program on lavapipe at raised render scales. The scaled
// copies are kept for ranges something wanted: the first capture asks for the front buffer's,
// so the next resolve into it sets the scaled-resolve memory up (once, at the scale's slot size)
// and the captures from then on come from it at host resolution. With the wanted table not kept
// (DFMNW_SCALED_WANTED=0) every resolve writes its scaled copy, the first capture's included.
// Each host-resolution picture is the 1x one with every guest pixel widened to its host pixels,
// except that of the frame whose front buffer the guest wrote, which is captured from guest
// memory at 1x and holds the written pixel.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sample/title/gpu_scaled_stream.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/log_text.h"
#include "tools/surface_reference/scaled_pool.h"
#include "tools/surface_reference/surface_reference.h"

namespace {

namespace stream = sample::gpu_scaled;
namespace fs = std::filesystem;
using SceneScaled = scene_runner::SceneRunner;
using surface_reference::PoolAxis;

// Up to the first render-to-texture frame: captures 1, 21 and 41 are checked.
constexpr const char* kFrames = "41";

void Put(std::vector<uint8_t>& rgb, uint32_t x, uint32_t y, uint32_t colour) {
  for (uint32_t c = 0; c < 3; ++c) rgb[(size_t{y} * stream::kWidth + x) * 3 + c] = static_cast<uint8_t>(colour >> (8 * c));
}

// RGB rows at 1x of a front-buffer frame.
std::vector<uint8_t> FrontReference() {
  std::vector<uint8_t> rgb(size_t{stream::kWidth} * stream::kHeight * 3);
  for (const stream::Rect& r : stream::FrontRects())
    for (uint32_t y = r.y0; y < r.y1; ++y)
      for (uint32_t x = r.x0; x < r.x1; ++x) Put(rgb, x, y, r.rgb);
  return rgb;
}

// RGB rows at 1x of a render-to-texture frame: the 640x360 target's first columns one texel a
// pixel over the background.
std::vector<uint8_t> TextureReference() {
  std::vector<uint32_t> side(size_t{stream::kSideWidth} * stream::kSideHeight);
  for (const stream::Rect& r : stream::SideRects())
    for (uint32_t y = r.y0; y < r.y1; ++y)
      for (uint32_t x = r.x0; x < r.x1; ++x) side[size_t{y} * stream::kSideWidth + x] = r.rgb;
  std::vector<uint8_t> rgb(size_t{stream::kWidth} * stream::kHeight * 3);
  for (uint32_t y = 0; y < stream::kHeight; ++y)
    for (uint32_t x = 0; x < stream::kWidth; ++x) {
      const bool inside = x >= stream::kAtX && x < stream::kAtX + stream::kDrawnColumns && y >= stream::kAtY &&
                          y < stream::kAtY + stream::kSideHeight;
      Put(rgb, x, y,
          inside ? side[size_t{y - stream::kAtY} * stream::kSideWidth + x - stream::kAtX] : stream::kBackground);
    }
  return rgb;
}

// The front-buffer frame with the guest's word, as the front buffer's format and swizzle show it.
std::vector<uint8_t> WrittenReference() {
  std::vector<uint8_t> rgb = FrontReference();
  uint8_t pixel[4];
  surface_reference::FrontPixel(stream::kWrittenWord, 6, 0x688, pixel);
  for (uint32_t c = 0; c < 3; ++c) rgb[(size_t{stream::kWrittenY} * stream::kWidth + stream::kWrittenX) * 3 + c] = pixel[c];
  return rgb;
}

fs::path Check(const scene_runner::SceneRun& run, const std::string& name) {
  return run.workingFolder / "build" / (name + ".ppm");
}

void ExpectSceneReturned(const scene_runner::SceneRun& run) {
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
}

// The log's text before its `n`th (from 1) occurrence of `what`; all of it when there are fewer.
std::string Before(const std::string& log, const std::string& what, size_t n) {
  size_t at = std::string::npos;
  for (size_t k = 0, from = 0; k < n; ++k, from = at + 1)
    if ((at = log.find(what, from)) == std::string::npos) return log;
  return log.substr(0, at);
}

struct ScaleCase {
  const char* setting;
  PoolAxis x, y;
  const char* memoryLine;  // the scaled memory's line up to its milliseconds
};

const ScaleCase kScaleCases[] = {
    {"2", {2, 1}, {2, 1},
     "[renderer] scaled resolve memory: 1024 slots of 16 KB (16 MB), scale 2x2, coalesced writes, textures stored "
     "directly ("},
    {"1.5", {3, 2}, {3, 2},
     "[renderer] scaled resolve memory: 1820 slots of 9 KB (16 MB), scale 1.5x1.5, coalesced writes, textures "
     "stored directly ("},
    // A texel axis: the capture's untile pipeline made for that scale.
    {"1x10/9", {1, 1}, {10, 9},
     "[renderer] scaled resolve memory: 2048 slots of 8 KB (16 MB), scale 1x1.111, coalesced writes, textures "
     "stored directly ("},
};

struct TableCase {
  const char* what;
  std::optional<std::string> wanted;  // DFMNW_SCALED_WANTED
  // The first capture at host resolution: with the table kept, the one after the first resolve
  // into the front buffer that its capture asked for; without it, the first.
  size_t firstHostCapture;
};

// Checks are written at captures 1, 21, 30 (the guest's word) and 41, in that order; each
// picture is the 1x one widened to host pixels from the first host-resolution capture on,
// except that of the frame whose front buffer the guest wrote, captured from guest memory at
// 1x with the written pixel.
TEST_F(SceneScaled, FromTheFirstScaledResolveIntoTheFrontBufferThePicturesAreWidenedToHostPixels) {
  const TableCase tables[] = {{"the wanted table kept", std::nullopt, 2},
                              {"every scaled copy kept", std::string("0"), 1}};
  for (const TableCase& t : tables)
    for (const ScaleCase& c : kScaleCases) {
      SCOPED_TRACE(std::string(t.what) + ", DFMNW_RENDER_SCALE=" + c.setting);
      const scene_runner::SceneRun run = RunScene(
          "gpu_scaled", {{"DFMNW_RENDER_SCALE", c.setting},
                         {"DFMNW_SCALED_WANTED", t.wanted},
                         {"DFMNW_SCALED_MB", "16"},
                         {"DFMNW_CHECK_FRONT_SEC", "0"},
                         {"DFMNW_CHECK_FRONT", std::to_string(stream::kWrittenFrame)},
                         {"VANTREL_SCENE_FRAMES", kFrames}});
      ExpectSceneReturned(run);
      EXPECT_EQ(scene_pictures::Occurrences(run.log, c.memoryLine), 1u) << run.log;
      const surface_reference::HostPicture front =
          surface_reference::WidenToHost(FrontReference(), stream::kWidth, stream::kHeight, c.x, c.y);
      const surface_reference::HostPicture texture =
          surface_reference::WidenToHost(TextureReference(), stream::kWidth, stream::kHeight, c.x, c.y);
      const std::string hostLine = "[renderer] front image " + std::to_string(front.width) + "x" +
                                   std::to_string(front.height) + " (host resolution)\n";
      const std::string written = "[renderer] front buffer check written\n";
      ASSERT_EQ(scene_pictures::Occurrences(run.log, written), 4u) << run.log;
      // The capture that first reads the scaled copy makes the host-resolution image.
      const std::string upToFirstHost = Before(run.log, written, 1);
      const size_t hostAt = run.log.find(hostLine);
      ASSERT_NE(hostAt, std::string::npos) << run.log;
      EXPECT_EQ(scene_pictures::Occurrences(run.log.substr(0, hostAt), c.memoryLine), 1u)
          << "the memory is set up by the resolve before: " << run.log;
      if (t.firstHostCapture == 1) {
        EXPECT_NE(upToFirstHost.find(hostLine), std::string::npos) << run.log;
        scene_pictures::ExpectPicture(Check(run, "front_check_0"), front.width, front.height, front.rgb);
      } else {
        // Capture 1 asks for the front buffer's copy: nothing scaled is current yet, so it is 1x.
        EXPECT_EQ(upToFirstHost.find(hostLine), std::string::npos) << run.log;
        EXPECT_EQ(upToFirstHost.find(c.memoryLine), std::string::npos) << run.log;
        scene_pictures::ExpectPicture(Check(run, "front_check_0"), stream::kWidth, stream::kHeight, FrontReference());
      }
      scene_pictures::ExpectPicture(Check(run, "front_check_1"), front.width, front.height, front.rgb);
      scene_pictures::ExpectPicture(Check(run, "front_check_2"), texture.width, texture.height, texture.rgb);
      // The frame the guest wrote: from guest memory, into the 1x image (made then, unless the
      // first capture made it).
      if (t.firstHostCapture == 1) {
        const std::string upToWritten = Before(run.log, written, 3);
        const size_t lastImage = upToWritten.rfind("[renderer] front image ");
        ASSERT_NE(lastImage, std::string::npos) << run.log;
        EXPECT_EQ(upToWritten.substr(lastImage, upToWritten.find('\n', lastImage) - lastImage),
                  "[renderer] front image 1280x720 (1x)")
            << run.log;
      }
      scene_pictures::ExpectPicture(Check(run, "front_check"), stream::kWidth, stream::kHeight, WrittenReference());
      ExpectNoValidationMessages(run);
    }
}

// Without scaled resolves the scene keeps the 1x pictures at a raised scale.
TEST_F(SceneScaled, WithoutScaledResolvesThePicturesStayOneTimes) {
  const scene_runner::SceneRun run =
      RunScene("gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"},
                              {"DFMNW_SCALED_RESOLVE", "0"},
                              {"DFMNW_CHECK_FRONT_SEC", "0"},
                              {"VANTREL_SCENE_FRAMES", kFrames}});
  ExpectSceneReturned(run);
  EXPECT_EQ(run.log.find("[renderer] scaled resolve memory"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("(host resolution)"), std::string::npos) << run.log;
  scene_pictures::ExpectFrontCheckPictures(run.workingFolder, run.log,
                                           {FrontReference(), FrontReference(), TextureReference()},
                                           {"capture 1", "capture 21", "capture 41"});
  ExpectNoValidationMessages(run);
}

// At 2x with every scaled copy kept, the sampled texture is a scaled copy: loaded once from
// the pool, then kept current by each frame's resolve storing into it, and its pictures are
// the 1x ones widened to host pixels. The pool holds the front buffer's and the texture's pages
// together at 32 MB; at 16 MB each frame's resolves evict the other's and fill fresh slots.
TEST_F(SceneScaled, TheRenderedTextureIsKeptAtTheScaleByItsResolves) {
  const scene_runner::SceneRun run = RunScene("gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"},
                                                             {"DFMNW_SCALED_WANTED", "0"},
                                                             {"DFMNW_SCALED_MB", "32"},
                                                             {"DFMNW_CHECK_FRONT_SEC", "0"},
                                                             {"DFMNW_LOG_UPLOADS", "1,61"},
                                                             {"VANTREL_SCENE_FRAMES", "61"}});
  ExpectSceneReturned(run);
  const std::vector<std::string> resolves = test_support::LinesContaining(run.log, " rect 640x360 ");
  ASSERT_GE(resolves.size(), 20u) << run.log;
  // Frame 41's resolve comes before the texture's first load; every later one stores into it.
  EXPECT_NE(resolves[0].find(", scaled: not stored into a scaled texture: "), std::string::npos) << resolves[0];
  for (size_t i = 1; i < resolves.size(); ++i)
    EXPECT_NE(resolves[i].find(", scaled: stored into its scaled texture"), std::string::npos) << resolves[i];
  const std::vector<std::string> uploads = test_support::LinesContaining(run.log, " path scaled ");
  ASSERT_EQ(uploads.size(), 1u) << run.log;
  EXPECT_NE(uploads[0].find(" 1280x720 "), std::string::npos) << uploads[0];
  EXPECT_NE(run.log.find("[renderer] scaled resolves store into cached scaled textures too (the first: 1280x720 host at "),
            std::string::npos)
      << run.log;
  const surface_reference::HostPicture texture =
      surface_reference::WidenToHost(TextureReference(), stream::kWidth, stream::kHeight, {2, 1}, {2, 1});
  ASSERT_EQ(scene_pictures::Occurrences(run.log, "[renderer] front buffer check written\n"), 4u) << run.log;
  scene_pictures::ExpectPicture(Check(run, "front_check_2"), texture.width, texture.height, texture.rgb);
  scene_pictures::ExpectPicture(Check(run, "front_check_3"), texture.width, texture.height, texture.rgb);
  ExpectNoValidationMessages(run);
}

}  // namespace
