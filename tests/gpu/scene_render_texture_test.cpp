// Scene gpu_render_texture through the built program on lavapipe: each layout's check picture
// equals its CPU reference (the drawn 256x256 target sampled one texel a pixel over the
// background, placed at texels 32, 0 of the black 512x256 texture, or sampled at face 2 of the
// cube); the resolves into the sampled texture store into it (fused) and it isn't uploaded
// again; with stores into textures off the pictures are the same and the texture is loaded
// again after each resolve; at 2x the texture is a scaled copy that the resolves store into.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "sample/title/gpu_render_texture_stream.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tools/surface_reference/scaled_pool.h"

namespace {

namespace stream = sample::gpu_render_texture;
namespace fs = std::filesystem;
using SceneRenderTexture = scene_runner::SceneRunner;

std::array<uint8_t, 3> Rgb(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
}

// A layout's 256x256 target after its rectangles.
std::vector<uint32_t> Drawn(const stream::Layout& l) {
  std::vector<uint32_t> side(stream::kSide * stream::kSide, 0);
  for (const stream::Rect& r : l.rects)
    for (uint32_t y = r.y0; y < r.y1; ++y)
      for (uint32_t x = r.x0; x < r.x1; ++x) side[y * stream::kSide + x] = r.rgb;
  return side;
}

// The front picture (RGB rows) of a layout.
std::vector<uint8_t> Reference(const stream::Layout& l) {
  const std::vector<uint32_t> side = Drawn(l);
  const bool wide = l.into == stream::Into::Wide;
  const uint32_t width = wide ? stream::kWideWidth : stream::kSide;
  const uint32_t left = stream::kAtX - (width - stream::kSide) / 2;
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t{stream::kWidth} * stream::kHeight * 3);
  for (uint32_t y = 0; y < stream::kHeight; ++y)
    for (uint32_t x = 0; x < stream::kWidth; ++x) {
      uint32_t colour = stream::kBackground;
      if (x >= left && x < left + width && y >= stream::kAtY && y < stream::kAtY + stream::kSide) {
        const uint32_t tx = x - left, ty = y - stream::kAtY;
        const uint32_t column = wide ? stream::kWideColumn : 0;
        colour = tx >= column && tx < column + stream::kSide ? side[ty * stream::kSide + tx - column] : 0;
      }
      const std::array<uint8_t, 3> c = Rgb(colour);
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  return rgb;
}

void ExpectLayoutPictures(const scene_runner::SceneRun& run) {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> references;
  for (const stream::Layout& l : stream::Layouts()) {
    names.push_back(l.name);
    references.push_back(Reference(l));
  }
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
  scene_pictures::ExpectFrontCheckPictures(run.workingFolder, run.log, references, names);
}

// At 2x: the first capture is 1x (nothing scaled is current yet), every later one at host
// resolution, each picture its layout's reference widened to the host pixels.
void ExpectWidenedLayoutPictures(const scene_runner::SceneRun& run) {
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
  const std::vector<stream::Layout>& layouts = stream::Layouts();
  ASSERT_EQ(scene_pictures::Occurrences(run.log, "[renderer] front buffer check written\n"), layouts.size()) << run.log;
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i].name);
    const fs::path check = run.workingFolder / "build" / ("front_check_" + std::to_string(i) + ".ppm");
    if (i == 0) {
      scene_pictures::ExpectPicture(check, stream::kWidth, stream::kHeight, Reference(layouts[i]));
      continue;
    }
    const surface_reference::HostPicture host =
        surface_reference::WidenToHost(Reference(layouts[i]), stream::kWidth, stream::kHeight, {2, 1}, {2, 1});
    scene_pictures::ExpectPicture(check, host.width, host.height, host.rgb);
  }
}

// The log's lines that hold every one of `parts`.
std::vector<std::string> Lines(const std::string& log, std::initializer_list<const char*> parts) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const char* part : parts) all = all && line.find(part) != std::string::npos;
    if (all) lines.push_back(line);
  }
  return lines;
}

TEST_F(SceneRenderTexture, EachLayoutsPictureIsItsReference) {
  const scene_runner::SceneRun run = RunScene("gpu_render_texture", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

TEST_F(SceneRenderTexture, ResolvesStoreIntoTheTextureAndItIsNotUploadedAgain) {
  const scene_runner::SceneRun run =
      RunScene("gpu_render_texture", {{"DFMNW_CHECK_FRONT_SEC", "0"},
                                      {"DFMNW_LOG_UPLOADS", "1,120"},
                                      {"DFMNW_FUSE_PARTIAL", "1"},
                                      {"DFMNW_DIRECT_CUBE", "1"}});
  ExpectLayoutPictures(run);
  // Frames 1-59 resolve into the 256x256 texture loaded in frame 0; frame 60 into the wide one
  // before its first load, frames 61-99 into part of it; frame 100 into the cube before its
  // first load, frames 101-119 into its face 2.
  EXPECT_EQ(Lines(run.log, {" resolve dest ", " rect 256x256 fmt 6 pitch 256 color "}).size(), 79u) << run.log;
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 pitch 256 color fused | texture "}).size(), 59u) << run.log;
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 pitch 256 color fused (face 2, texels from 0,0) | texture "}).size(),
            19u)
      << run.log;
  EXPECT_EQ(Lines(run.log, {" resolve dest ", " rect 256x256 fmt 6 pitch 512 color "}).size(), 40u) << run.log;
  EXPECT_EQ(Lines(run.log, {" pitch 512 color fused (texels from 32,0) | texture "}).size(), 39u) << run.log;
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 ", " color unfused: no direct texture there"}).size(), 2u)
      << run.log;
  // The uploads in the window are the wide texture's and the cube's first.
  const auto uploads = Lines(run.log, {"[upload] frame ", " base "});
  ASSERT_EQ(uploads.size(), 2u) << run.log;
  EXPECT_NE(uploads[0].find("[upload] frame 60 base "), std::string::npos) << uploads[0];
  EXPECT_NE(uploads[0].find(" 512x256 "), std::string::npos) << uploads[0];
  EXPECT_NE(uploads[0].find(" reason first | resolve-dest no"), std::string::npos) << uploads[0];
  EXPECT_NE(uploads[1].find("[upload] frame 100 base "), std::string::npos) << uploads[1];
  EXPECT_NE(uploads[1].find(" 256x256 6/1 levels 1 fmt 6/vk37 tiled 1 cube path direct "), std::string::npos)
      << uploads[1];
  EXPECT_EQ(scene_pictures::Occurrences(run.log, "[renderer] resolves store into part of cached textures too"), 1u)
      << run.log;
  EXPECT_EQ(Lines(run.log, {"[renderer] resolves store into part of cached textures too (the first: 512x256 at ",
                            ", texels from 32,0)"})
                .size(),
            1u)
      << run.log;
  ExpectNoValidationMessages(run);
}

// At 2x with the 256-pixel target among the scaled pitches and the wanted table kept: the
// texture is sampled from scaled targets, so it asks for its scaled copy; from the first resolve
// after that the texture is a scaled copy and each frame's resolve stores into it, and the
// captures read the front buffer at host resolution.
TEST_F(SceneRenderTexture, AtTwiceTheScaleTheResolvesStoreIntoTheScaledTexture) {
  const scene_runner::SceneRun run = RunScene("gpu_render_texture", {{"DFMNW_CHECK_FRONT_SEC", "0"},
                                                                     {"DFMNW_RENDER_SCALE", "2"},
                                                                     {"DFMNW_SCALE_PITCH", "256-1280"},
                                                                     {"DFMNW_SCALED_MB", "32"},
                                                                     {"DFMNW_LOG_UPLOADS", "1,59"}});
  ExpectWidenedLayoutPictures(run);
  EXPECT_EQ(scene_pictures::Occurrences(run.log, "[renderer] scaled resolve memory: "), 1u) << run.log;
  // Frame 1's resolve sets the memory up and fills its fresh slots; frames 2-59 store into the
  // scaled texture that frame 1's draw loaded from them.
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 pitch 256 color ", ", scaled: not stored into a scaled texture: fresh slots"})
                .size(),
            1u)
      << run.log;
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 pitch 256 color ", ", scaled: stored into its scaled texture"}).size(),
            58u)
      << run.log;
  EXPECT_NE(run.log.find("[renderer] scaled resolves store into cached scaled textures too (the first: 512x512 host at "),
            std::string::npos)
      << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneRenderTexture, WithoutStoresIntoTexturesTheTextureLoadsAgainAfterEachResolve) {
  const scene_runner::SceneRun run = RunScene(
      "gpu_render_texture",
      {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_LOG_UPLOADS", "1,120"}, {"DFMNW_RESOLVE_TO_TEXTURE", "0"}});
  ExpectLayoutPictures(run);
  EXPECT_EQ(Lines(run.log, {" resolve dest ", " rect 256x256 fmt 6 "}).size(), 119u) << run.log;
  EXPECT_EQ(Lines(run.log, {" rect 256x256 fmt 6 ", " color unfused: off"}).size(), 119u) << run.log;
  // Every frame from 1 loads the texture its resolve wrote, the wide one first in frame 60 and
  // the cube in frame 100.
  EXPECT_EQ(Lines(run.log, {"[upload] frame ", " base ", " reason written dirty "}).size(), 117u) << run.log;
  EXPECT_EQ(Lines(run.log, {"[upload] frame 60 base ", " reason first"}).size(), 1u) << run.log;
  EXPECT_EQ(Lines(run.log, {"[upload] frame 100 base ", " reason first"}).size(), 1u) << run.log;
  EXPECT_EQ(Lines(run.log, {"[upload] frame ", " base ", " | resolve-dest -0f unfused: off"}).size(), 59u)
      << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
