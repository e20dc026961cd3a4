// Scene gpu_resolve through the built program on lavapipe: each layout's check picture equals
// its CPU reference (the draws over the clear colour with the depth test, the copy aligned to
// 8, the 10:10:10:2 and float targets with the bias and the swap, nothing left of the layout
// before), the guest's reads of the resolved words pass (the entry returns 0), a 2x target
// resolved from its scaled source gives the same pictures, and at raised scales the captures
// read the scaled copies at host resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sample/title/gpu_resolve_stream.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tests/gpu/vertex_format_reference.h"
#include "tools/surface_reference/scaled_pool.h"
#include "tools/surface_reference/surface_reference.h"

namespace {

namespace stream = sample::gpu_resolve;
namespace fs = std::filesystem;
using SceneResolve = scene_runner::SceneRunner;
using Colour = std::array<float, 4>;

// A colour as a target of the guest colour format holds it.
Colour Held(uint32_t format, const float* c) {
  Colour out;
  for (int i = 0; i < 4; ++i) {
    const float v = std::clamp(c[i], 0.0f, 1.0f);
    if (format == 7) out[i] = shader_test::HalfToFloat(surface_reference::FloatToHalf(c[i]));
    else if (format == 2) out[i] = std::floor(v * (i == 3 ? 3.0f : 1023.0f) + 0.5f) / (i == 3 ? 3.0f : 1023.0f);
    else out[i] = std::floor(v * 255.0f + 0.5f) / 255.0f;
  }
  return out;
}

// The check picture (RGB rows) of each layout's first frame: the target and the front buffer
// followed through the layouts' steps, each copy packed as format 6 and read back through the
// front buffer's swizzle. A layout's frames are alike, so its first frame starts from the
// state its predecessor's first frame left.
std::vector<std::vector<uint8_t>> References() {
  const uint32_t w = stream::kWidth, h = stream::kHeight;
  std::vector<uint32_t> front(size_t{w} * h, 0);
  std::vector<Colour> target(size_t{w} * h);
  std::vector<float> depth(size_t{w} * h);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t i = 0; i < stream::kLayouts; ++i) {
    const stream::Layout& l = stream::Layouts()[i];
    const Colour clear = Held(l.colourFormat, l.clear);
    // A new target starts cleared; one kept from the layout before holds what its last
    // frame's copies cleared.
    if (i == 0 || stream::Layouts()[i - 1].colourFormat != l.colourFormat) {
      std::fill(target.begin(), target.end(), clear);
      std::fill(depth.begin(), depth.end(), 1.0f);
    }
    for (const stream::Step& s : l.steps) {
      if (s.kind == stream::Step::Draw) {
        const Colour c = Held(l.colourFormat, s.rgba);
        for (uint32_t y = s.rect.y0; y < s.rect.y1; ++y)
          for (uint32_t x = s.rect.x0; x < s.rect.x1; ++x)
            if (s.z < depth[size_t{y} * w + x]) target[size_t{y} * w + x] = c, depth[size_t{y} * w + x] = s.z;
      } else if (s.kind == stream::Step::Copy) {
        const uint32_t x0 = s.rect.x0 & ~7u, x1 = std::min((s.rect.x1 + 7) & ~7u, w);
        const uint32_t y0 = s.rect.y0 & ~7u, y1 = std::min((s.rect.y1 + 7) & ~7u, h);
        for (uint32_t y = y0; y < y1; ++y)
          for (uint32_t x = x0; x < x1; ++x) {
            Colour c = target[size_t{y} * w + x];
            for (float& v : c) v = std::ldexp(v, l.bias);
            if (l.swap) std::swap(c[0], c[2]);
            front[size_t{y} * w + x] = surface_reference::ResolvePack32(6, c.data());
            // The copy control's clears, of the copied rectangle.
            target[size_t{y} * w + x] = clear;
            depth[size_t{y} * w + x] = 1.0f;
          }
      }
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(front.size() * 3);
    for (uint32_t word : front) {
      uint8_t pixel[4];
      surface_reference::FrontPixel(word, 6, 0x688, pixel);
      rgb.insert(rgb.end(), pixel, pixel + 3);
    }
    pictures.push_back(std::move(rgb));
  }
  return pictures;
}

void ExpectLayoutPictures(const scene_runner::SceneRun& run) {
  std::vector<std::string> names;
  for (const stream::Layout& l : stream::Layouts()) names.push_back(l.name);
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
  scene_pictures::ExpectFrontCheckPictures(run.workingFolder, run.log, References(), names);
}

TEST_F(SceneResolve, EachLayoutsPictureIsItsReferenceAndTheResolvedWordsReadBack) {
  const scene_runner::SceneRun run = RunScene("gpu_resolve", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  ExpectLayoutPictures(run);
  ExpectNoValidationMessages(run);
}

TEST_F(SceneResolve, ATwiceScaledSourceResolvesToTheSamePictures) {
  const scene_runner::SceneRun run = RunScene(
      "gpu_resolve", {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_RENDER_SCALE", "2"}, {"DFMNW_SCALED_RESOLVE", "0"}});
  ExpectLayoutPictures(run);
  EXPECT_NE(run.log.find("[renderer] resolve pipeline for scale denominators 1x1, scaled source made ("),
            std::string::npos)
      << run.log;
  ExpectNoValidationMessages(run);
}

struct ScaledCase {
  const char* setting;
  surface_reference::PoolAxis x, y;
  const char* memoryLine;  // up to its milliseconds
  std::optional<std::string> wanted;  // DFMNW_SCALED_WANTED
};

// At a raised scale the first capture asks for the front buffer's scaled copy, so the next
// resolve into it sets the scaled-resolve memory up (once) and keeps its copy; from the next
// capture on the pictures are read from it at host resolution, each layout's reference widened
// to its host pixels, and the guest still reads the resolved words. With the wanted table not
// kept every resolve writes its scaled copy, the first capture's included.
TEST_F(SceneResolve, AtARaisedScaleThePicturesAreTheReferencesWidenedToHostPixels) {
  const char* const twice =
      "[renderer] scaled resolve memory: 1024 slots of 16 KB (16 MB), scale 2x2, coalesced writes, textures stored "
      "directly (";
  const ScaledCase cases[] = {
      {"2", {2, 1}, {2, 1}, twice, std::nullopt},
      {"1x10/9", {1, 1}, {10, 9},
       "[renderer] scaled resolve memory: 2048 slots of 8 KB (16 MB), scale 1x1.111, coalesced writes, textures "
       "stored directly (",
       std::nullopt},
      {"1.5", {3, 2}, {3, 2},
       "[renderer] scaled resolve memory: 1820 slots of 9 KB (16 MB), scale 1.5x1.5, coalesced writes, textures "
       "stored directly (",
       std::nullopt},
      {"2", {2, 1}, {2, 1}, twice, std::string("0")},
  };
  const std::vector<std::vector<uint8_t>> references = References();
  for (const ScaledCase& c : cases) {
    SCOPED_TRACE(std::string("DFMNW_RENDER_SCALE=") + c.setting + (c.wanted ? ", DFMNW_SCALED_WANTED=0" : ""));
    const scene_runner::SceneRun run = RunScene("gpu_resolve", {{"DFMNW_CHECK_FRONT_SEC", "0"},
                                                                {"DFMNW_RENDER_SCALE", c.setting},
                                                                {"DFMNW_SCALED_WANTED", c.wanted}});
    EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(scene_pictures::Occurrences(run.log, c.memoryLine), 1u) << run.log;
    ASSERT_EQ(scene_pictures::Occurrences(run.log, "[renderer] front buffer check written\n"), references.size())
        << run.log;
    for (size_t i = 0; i < references.size(); ++i) {
      SCOPED_TRACE(stream::Layouts()[i].name);
      const fs::path check = run.workingFolder / "build" / ("front_check_" + std::to_string(i) + ".ppm");
      if (i == 0 && !c.wanted) {
        // From guest memory at 1x: the resolve's box filter of the host pixels, exactly the
        // reference where every edge is a whole number of host pixels' blocks.
        const std::string first = run.log.substr(0, run.log.find("[renderer] front buffer check written\n"));
        EXPECT_NE(first.find("[renderer] front image 1280x720 (1x)\n"), std::string::npos) << run.log;
        EXPECT_EQ(first.find("(host resolution)"), std::string::npos) << run.log;
        if (c.y.den <= 2) scene_pictures::ExpectPicture(check, stream::kWidth, stream::kHeight, references[i]);
        continue;
      }
      const surface_reference::HostPicture host =
          surface_reference::WidenToHost(references[i], stream::kWidth, stream::kHeight, c.x, c.y);
      scene_pictures::ExpectPicture(check, host.width, host.height, host.rgb);
    }
    ExpectNoValidationMessages(run);
  }
}

}  // namespace
