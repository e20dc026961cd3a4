// Scene gpu_textures through the built program on lavapipe: each layout's check picture equals
// the CPU reference's texels quad by quad (every served format tiled and linear, a cube at its
// face centres, a 3D texture at its slice centres, packed mips at each level, swizzles, address
// modes and borders, refusals in white), the refusals are told once each, the texels the guest
// rewrites at frame 50 show at frame 55, and the verify switches change no picture and find
// nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sample/title/gpu_textures_stream.h"
#include "tests/gpu/scene_pictures.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/rgb_picture.h"
#include "tools/surface_reference/texture_reference.h"

namespace {

namespace stream = sample::gpu_textures;
using SceneTextures = scene_runner::SceneRunner;
namespace ref = surface_reference;

// The direction the translated cube fetch samples for (1 + u, 1 + v, face).
std::array<float, 3> CubeDirection(float x, float y, uint32_t face) {
  const float sc = x - 1.5f, tc = y - 1.5f;
  switch (face) {
    case 0: return {1, -2 * tc, -2 * sc};
    case 1: return {-1, -2 * tc, 2 * sc};
    case 2: return {2 * sc, 1, 2 * tc};
    case 3: return {2 * sc, -1, -2 * tc};
    case 4: return {2 * sc, -2 * tc, 1};
    default: return {-2 * sc, -2 * tc, -1};
  }
}

// Guest memory as the scene leaves it: the textures at their places from 1 MB on, the
// rewritten texels in place when `rewritten`.
std::vector<uint8_t> Memory(const std::vector<stream::Place>& places, bool rewritten) {
  std::vector<uint8_t> memory(0x100000 + stream::BlockBytes());
  for (uint32_t i = 0; i < stream::TextureCount(); ++i) {
    const texture_writer::GeneratedTexture& t = stream::Textures()[i];
    const texture_writer::GeneratedTexture& from =
        rewritten && &t == &stream::Texture(stream::kRewritten) ? stream::Texture(stream::kRewrite) : t;
    std::memcpy(memory.data() + places[i].base, from.base, from.baseBytes);
    if (places[i].mips != 0) std::memcpy(memory.data() + places[i].mips, from.mips, from.mipBytes);
  }
  return memory;
}

// A layout's picture (RGB rows): the clear colour, each quad's pixels sampled at their centres.
std::vector<uint8_t> Reference(uint32_t layout, bool rewritten) {
  const std::vector<stream::Place> places = stream::Places(0x100000);
  const std::vector<uint8_t> memory = Memory(places, rewritten);
  std::vector<uint8_t> rgb(size_t{stream::kWidth} * stream::kHeight * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = stream::kClear[i % 3];
  for (const stream::Quad& q : stream::Layouts()[layout].quads) {
    const texture_writer::GeneratedTexture& t = stream::Texture(q.texture);
    uint32_t index = 0;
    while (&stream::Textures()[index] != &t) ++index;
    ref::TextureDesc d = stream::DescOf(t);
    d.base = places[index].base;
    d.mipAddress = places[index].mips;
    const ref::Footprint f = ref::GuestFootprint(d);
    ref::Sampling s;
    std::copy(q.sampler.clamp, q.sampler.clamp + 3, s.clamp);
    s.border = q.sampler.border;
    s.swizzle = q.sampler.swizzle;
    for (uint32_t y = 0; y < q.h; ++y)
      for (uint32_t x = 0; x < q.w; ++x) {
        const float u = q.u0 + (x + 0.5f) / static_cast<float>(q.w) * (q.u1 - q.u0);
        const float v = q.v0 + (y + 0.5f) / static_cast<float>(q.h) * (q.v1 - q.v0);
        ref::Rgba texel{1, 1, 1, 1};  // a refusal's white placeholder
        if (q.refusal == stream::Refusal::None) {
          if (q.kind == 2) {
            const std::array<float, 3> dir = CubeDirection(1 + u, 1 + v, static_cast<uint32_t>(q.third));
            const ref::CubePoint c = ref::CubeFace(dir[0], dir[1], dir[2]);
            texel = ref::SampleNearest(memory.data(), d, f, s, c.u, c.v, 0, 0, c.face);
          } else {
            texel = ref::SampleNearest(memory.data(), d, f, s, u, v, q.third, q.level);
          }
        }
        uint8_t* pixel = &rgb[(size_t{q.y + y} * stream::kWidth + q.x + x) * 3];
        for (int c = 0; c < 3; ++c) pixel[c] = ref::ToUnorm8(texel[c]);
      }
  }
  return rgb;
}

void ExpectFinished(const scene_runner::SceneRun& run) {
  EXPECT_NE(run.log.find("[runtime] entry point returned 00000000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.exitCode, 0) << run.log;
}

// Which quads of a layout differ from the reference, and their first differing pixel.
std::string QuadsThatDiffer(const std::filesystem::path& path, uint32_t layout, const std::vector<uint8_t>& want) {
  const test_support::RgbPicture got = test_support::ReadPpm(path);
  if (got.rgb.size() != want.size()) return "no picture";
  std::string out;
  for (const stream::Quad& q : stream::Layouts()[layout].quads) {
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = q.y; y < q.y + q.h; ++y)
      for (uint32_t x = q.x; x < q.x + q.w; ++x) {
        const size_t at = (size_t{y} * stream::kWidth + x) * 3;
        if (std::memcmp(&got.rgb[at], &want[at], 3) == 0) continue;
        if (wrong++ == 0)
          first = " (" + std::to_string(x - q.x) + ", " + std::to_string(y - q.y) + ") " + std::to_string(got.rgb[at]) +
                  "," + std::to_string(got.rgb[at + 1]) + "," + std::to_string(got.rgb[at + 2]) + " want " +
                  std::to_string(want[at]) + "," + std::to_string(want[at + 1]) + "," + std::to_string(want[at + 2]);
      }
    if (wrong != 0) out += std::string("\n  ") + q.texture + " level " + std::to_string(q.level) + ": " +
                           std::to_string(wrong) + " pixels, first" + first;
  }
  return out;
}

void ExpectLayoutPictures(const scene_runner::SceneRun& run) {
  EXPECT_EQ(scene_pictures::Occurrences(run.log, "[renderer] front buffer check written\n"), stream::kLayouts)
      << run.log;
  for (uint32_t i = 0; i < stream::kLayouts; ++i) {
    SCOPED_TRACE(stream::Layouts()[i].name);
    const std::filesystem::path path = run.workingFolder / "build" / ("front_check_" + std::to_string(i) + ".ppm");
    const std::vector<uint8_t> want = Reference(i, false);
    scene_pictures::ExpectPicture(path, stream::kWidth, stream::kHeight, want);
    EXPECT_EQ(QuadsThatDiffer(path, i, want), "");
  }
}

TEST_F(SceneTextures, EachLayoutsPictureIsItsReferenceAndEachRefusalIsToldOnce) {
  const scene_runner::SceneRun run = RunScene("gpu_textures", {{"DFMNW_CHECK_FRONT_SEC", "0"}});
  ExpectFinished(run);
  ExpectLayoutPictures(run);
  for (const char* line : {"a cube texture (format 6, base ", "[renderer] texture format 12 not implemented\n",
                           "[renderer] texture without a base level (mips only)\n"})
    EXPECT_EQ(scene_pictures::Occurrences(run.log, line), 1u) << line << "\n" << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(SceneTextures, TheTexelsRewrittenAtFrame50ShowAtFrame55) {
  const scene_runner::SceneRun run = RunScene("gpu_textures", {{"DFMNW_CHECK_FRONT", "55"}});
  ExpectFinished(run);
  const std::vector<uint8_t> before = Reference(2, false), after = Reference(2, true);
  ASSERT_NE(before, after);
  const std::filesystem::path path = run.workingFolder / "build" / "front_check.ppm";
  scene_pictures::ExpectPicture(path, stream::kWidth, stream::kHeight, after);
  EXPECT_EQ(QuadsThatDiffer(path, 2, after), "");
  ExpectNoValidationMessages(run);
}

TEST_F(SceneTextures, VerifyingChangesNoPictureAndFindsNothing) {
  const scene_runner::SceneRun run = RunScene(
      "gpu_textures",
      {{"DFMNW_CHECK_FRONT_SEC", "0"}, {"DFMNW_CP_CACHE_VERIFY", "1"}, {"DFMNW_TEXTURE_VERIFY", "1"}});
  ExpectFinished(run);
  ExpectLayoutPictures(run);
  EXPECT_EQ(scene_pictures::Occurrences(
                run.log, "DFMNW_TEXTURE_VERIFY: texture pages hashed at each load, checked at the first use each frame"),
            1u)
      << run.log;
  EXPECT_EQ(run.log.find("[cpverify]"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("[texverify]"), std::string::npos) << run.log;
  ExpectNoValidationMessages(run);
}

// The upload log of frames 49 to 53 holds the one reload of the rewritten texture, and no upload
// line of another frame.
TEST_F(SceneTextures, TheUploadLogOfItsFramesHoldsTheRewrittenTexturesReload) {
  const scene_runner::SceneRun run = RunScene("gpu_textures", {{"DFMNW_LOG_UPLOADS", "49,53"}});
  ExpectFinished(run);
  std::vector<std::string> uploads;
  std::istringstream lines(run.log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[upload] frame ", 0) == 0 && line.find(" summary") == std::string::npos &&
        line.find(" resolve dest ") == std::string::npos)  // the front buffer's resolves
      uploads.push_back(line);
  ASSERT_EQ(uploads.size(), 1u) << run.log;
  const uint64_t frame = std::stoull(uploads[0].substr(std::strlen("[upload] frame ")));
  EXPECT_GE(frame, 49u);
  EXPECT_LE(frame, 53u);
  // linear0: 48 x 32 texels of format 6 in rows of 256 bytes.
  EXPECT_NE(uploads[0].find(" size 8192 mip 00000000/0 48x32 1/1 levels 1 fmt 6/vk37 tiled 0 "), std::string::npos)
      << uploads[0];
  EXPECT_NE(uploads[0].find(" reason written dirty"), std::string::npos) << uploads[0];
  EXPECT_NE(uploads[0].find("cpu-fault"), std::string::npos) << "the guest's rewrite faulted a page: " << uploads[0];
  ExpectNoValidationMessages(run);
}

}  // namespace
