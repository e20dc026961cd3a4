// Scene gpu_shadow through the built program on lavapipe: each check picture equals its CPU
// reference (the map's window sampled one texel a pixel as grey, the guest's own pattern in
// the rewrite frame's), with the resolves done at once and with them deferred; deferral says
// its support, its first resolve and the dropped guest part of the rewrite frame once each;
// the shadow-map line gives the map's zero and far shares as the scene drew it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sample/title/gpu_shadow_stream.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tools/surface_reference/surface_reference.h"
#include "tools/surface_reference/texture_reference.h"

namespace {

namespace stream = sample::gpu_shadow;
namespace ref = surface_reference;
using SceneShadow = scene_runner::SceneRunner;
using scene_pictures::Occurrences;

// The map as its quads leave it: each texel's 24-bit depth, 1.0 where no quad lies.
std::vector<uint32_t> DrawnMap() {
  std::vector<uint32_t> depth(size_t{stream::kSide} * stream::kSide, 0xFFFFFF);
  for (const stream::Quad& q : stream::Quads()) {
    const float z = static_cast<float>(q.k) / 255.0f;
    const auto d = static_cast<uint32_t>(std::lround(static_cast<double>(z) * 16777215.0));
    for (uint32_t y = q.y0; y < q.y1; ++y)
      for (uint32_t x = q.x0; x < q.x1; ++x) depth[size_t{y} * stream::kSide + x] = d;
  }
  return depth;
}

std::vector<uint32_t> PatternMap() {
  std::vector<uint32_t> depth(size_t{stream::kSide} * stream::kSide);
  for (uint32_t y = 0; y < stream::kSide; ++y)
    for (uint32_t x = 0; x < stream::kSide; ++x) depth[size_t{y} * stream::kSide + x] = stream::PatternK(x, y) * 65793u;
  return depth;
}

// The front picture (RGB rows) of a map in its destination: format 22, endian 2, tiled at
// pitch 1600, sampled nearest at the pixels' centres with the depth in red, green and blue.
std::vector<uint8_t> Reference(const std::vector<uint32_t>& depth) {
  ref::TextureDesc d;
  d.format = 22;
  d.width = d.height = stream::kSide;
  d.endian = 2;
  const ref::Footprint f = ref::GuestFootprint(d);
  std::vector<uint8_t> memory(f.length);
  for (uint32_t y = 0; y < stream::kSide; ++y)
    for (uint32_t x = 0; x < stream::kSide; ++x)
      ref::WriteWord(memory.data(), ref::Tiled2DOffset(x, y, stream::kSide, 2),
                     __builtin_bswap32(depth[size_t{y} * stream::kSide + x] << 8));
  ref::Sampling s;
  s.swizzle = 0xA00;  // depth, depth, depth, one
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t{stream::kWidth} * stream::kHeight * 3);
  const float side = stream::kSide;
  for (uint32_t y = 0; y < stream::kHeight; ++y)
    for (uint32_t x = 0; x < stream::kWidth; ++x) {
      const ref::Rgba t = ref::SampleNearest(memory.data(), d, f, s, (stream::kViewX + x + 0.5f) / side,
                                             (stream::kViewY + y + 0.5f) / side, 0, 0);
      for (int c = 0; c < 3; ++c) rgb.push_back(ref::ToUnorm8(t[c]));
    }
  return rgb;
}

// Captures 1, 21, ..., 101: the rewrite frame's is the fourth.
void ExpectPictures(const scene_runner::SceneRun& run) {
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  static const std::vector<uint8_t> drawn = Reference(DrawnMap());
  static const std::vector<uint8_t> pattern = Reference(PatternMap());
  std::vector<std::vector<uint8_t>> references(6, drawn);
  references[(stream::kRewriteFrame - 1) / 20] = pattern;
  scene_pictures::ExpectFrontCheckPictures(run.workingFolder, run.log, references);
}

TEST_F(SceneShadow, PicturesAreTheirReferencesWithTheResolvesDoneAtOnceAndDeferred) {
  const scene_runner::SceneRun plain = RunScene("gpu_shadow", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  const scene_runner::SceneRun deferred =
      RunScene("gpu_shadow", {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_SHADOW_DEFER", "1"}});
  for (const scene_runner::SceneRun* run : {&plain, &deferred}) {
    SCOPED_TRACE(run == &plain ? "at once" : "deferred");
    ExpectPictures(*run);
    ExpectNoValidationMessages(*run);
  }
  EXPECT_EQ(Occurrences(plain.log, "deferred shadow resolve"), 0u) << plain.log;
  // The first frame's resolve finds no texture yet; every later one is deferred.
  EXPECT_EQ(Occurrences(deferred.log, "[renderer] deferred shadow resolves: D32_SFLOAT_S8_UINT features 0x"), 1u)
      << deferred.log;
  EXPECT_EQ(Occurrences(deferred.log, " (its depth sampled in place)\n"), 1u) << deferred.log;
  EXPECT_EQ(Occurrences(deferred.log, "deferred shadow resolves: the first 1600x1600 to "), 1u) << deferred.log;
  EXPECT_EQ(Occurrences(deferred.log, "the CPU wrote its memory since: its guest part dropped"), 1u) << deferred.log;
}

// The map's shares as the shadow-map line prints them.
std::string Shares() {
  const std::vector<uint32_t> depth = DrawnMap();
  size_t zero = 0, far = 0;
  for (uint32_t d : depth) {
    zero += d == 0 ? 1 : 0;
    far += d == 0xFFFFFF ? 1 : 0;
  }
  char text[96];
  std::snprintf(text, sizeof text, ": 2560000 texels, zero %.2f%%, far %.2f%%\n", 100.0 * zero / depth.size(),
                100.0 * far / depth.size());
  return text;
}

TEST_F(SceneShadow, TheShadowMapLineGivesTheSharesOfTheDrawnMap) {
  const scene_runner::SceneRun run = RunScene("gpu_shadow", {{"DFMNW_LOG_SHADOWMAP", "1"}});
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  const std::string map = "[shadowmap] frame 0 (0.0 s): depth resolve b" + std::to_string(stream::kDepthBase) +
                          " p1600 fmt 22 rect (0,0)-(1600,1600) -> ";
  const size_t at = run.log.find(map);
  ASSERT_NE(at, std::string::npos) << run.log;
  // After the destination's address.
  EXPECT_EQ(run.log.substr(at + map.size() + 8, Shares().size()), Shares()) << run.log.substr(at, 200);
  // The switch turns deferral off, so the support line never comes.
  EXPECT_EQ(Occurrences(run.log, "deferred shadow resolve"), 0u) << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
