// Scene gpu_draws' packet groups, built by the function the scene uses, run through the
// command processor's packet reader on the harness's lavapipe device at render scale 1; after
// each group the EDRAM targets are read back and compared byte for byte with the CPU
// reference of every group so far. No validation message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/renderer.h"
#include "platform/crash_handlers.h"
#include "runtime/cpu/ppc_context.h"
#include "sample/title/gpu_draws_stream.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/shader_test_util.h"
#include "tools/render_reference/render_reference.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;
namespace draws = sample::gpu_draws;
namespace ref = render_reference;

// Runs every packet group of the scene on the GPU, paints the same group's fills on CPU pictures,
// then compares the two. The EDRAM targets and the expected pictures both carry over from one
// group to the next, so groups must run in order, and a wrong pixel can be reported again by the
// groups after it. The data block has to be in guest memory before the first group is read. Target
// lookup and packet execution go through OnCommandProcessor, while the comparison stays on the
// test's thread.
constexpr uint32_t kData = 0x16000000;  // physical, clear of the runtime heaps

std::vector<uint32_t> Program(const char* file) {
  const char* root = std::getenv("VANTREL_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/sample/title/" + file);
  std::stringstream text;
  text << in.rdbuf();
  // A missing file reads as empty text and fails here by name. EXPECT is used because ASSERT can't
  // return from a function with a result.
  EXPECT_FALSE(text.str().empty()) << file;
  return shader_test::Assemble(text.str());
}

class Pictures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  }
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal failure inside RequireDevice only leaves RequireDevice, so SetUp has to stop by
    // itself before it touches the renderer.
    if (HasFatalFailure()) return;
    bool ready = false;
    OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    ASSERT_TRUE(ready);
  }
  void TearDown() override {
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static EdramTarget* Target(uint32_t base, uint32_t format) {
    EdramTarget* t = nullptr;
    OnCommandProcessor([&] { t = GetEdramTarget(base, format, false, draws::kTargetWidth); });
    return t;
  }
};

TEST_F(Pictures, EveryGroupOfTheDrawsSceneMatchesItsReference) {
  const std::vector<uint8_t> block = draws::DataBlock();
  std::memcpy(PhysicalHost(kData), block.data(), block.size());
  const std::vector<uint32_t> vs = Program("gpu_draws_vertex_shader.txt");
  const std::vector<uint32_t> ps = Program("gpu_draws_pixel_shader.txt");
  const std::vector<uint32_t> depthVs = Program("gpu_draws_depth_vertex_shader.txt");
  // The packets carry the block's address, so this must name the memory filled above: 0xA0000000 |
  // 0x16000000 is 0xB6000000.
  const std::vector<draws::Group> groups = draws::Groups(0xA0000000u | kData, {vs, ps, depthVs});
  ASSERT_GE(groups.size(), 9u);

  EdramTarget* colour = Target(0, 0);
  EdramTarget* format4 = Target(1200, 4);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(format4, nullptr);
  // The reference is drawn in guest pixels, so a byte comparison only makes sense when one guest
  // pixel is one host pixel.
  ASSERT_EQ(colour->hostWidth, colour->guestWidth);  // render scale 1
  ref::Picture expected[2] = {ref::Picture(colour->guestWidth, colour->guestHeight, 4),
                              ref::Picture(format4->guestWidth, format4->guestHeight, 4)};
  const EdramTarget* targets[2] = {colour, format4};
  for (const draws::Group& group : groups) {
    std::vector<uint32_t> guestOrder;
    // The reader takes big-endian words: 0x11223344 has to lie in memory as 11 22 33 44.
    for (uint32_t word : group.words) guestOrder.push_back(__builtin_bswap32(word));
    OnCommandProcessor([&] {
      PPCContext context{};
      Reader reader = Reader::ForIndirectBuffer(reinterpret_cast<const uint8_t*>(guestOrder.data()),
                                                static_cast<uint32_t>(guestOrder.size()));
      reader.ExecutePackets(context);
      // The readback below must see finished draws, so each group is waited for.
      SubmitAndWaitIdle();
    });
    for (const draws::Fill& fill : group.fills) {
      // Red is the lowest byte: 0x44332211 becomes 0x11, 0x22, 0x33, 0x44.
      const uint8_t rgba[4] = {static_cast<uint8_t>(fill.rgba), static_cast<uint8_t>(fill.rgba >> 8),
                               static_cast<uint8_t>(fill.rgba >> 16), static_cast<uint8_t>(fill.rgba >> 24)};
      const ref::Box box{fill.rect.x0, fill.rect.y0, fill.rect.x1, fill.rect.y1};
      std::vector<ref::Box> holes;
      for (uint32_t h = 0; h < fill.holeCount; ++h)
        holes.push_back({fill.holes[h].x0, fill.holes[h].y0, fill.holes[h].x1, fill.holes[h].y1});
      // Target 1 takes plain fills: the kind and the holes are used for target 0 only.
      if (fill.target == 1) {
        ref::FillRg16Snorm(expected[1], box, rgba);
        continue;
      }
      const ref::Op op = fill.kind == draws::Fill::Add            ? ref::Op::Add
                         : fill.kind == draws::Fill::RedGreenOnly ? ref::Op::RedGreenOnly
                                                                  : ref::Op::Replace;
      ref::FillRgba8(expected[0], box, rgba, op, holes);
    }
    for (int t = 0; t < 2; ++t) {
      const std::vector<uint8_t> actual =
          renderer_harness::ReadImage(targets[t]->image.image, targets[t]->hostWidth, targets[t]->hostHeight, 4);
      // The walk below is bounded by the actual size alone, so unequal sizes must stop the test
      // first.
      ASSERT_EQ(actual.size(), expected[t].bytes.size());
      size_t first = 0;
      while (first < actual.size() && actual[first] == expected[t].bytes[first]) ++first;
      if (first == actual.size()) continue;
      // At four bytes a pixel in a 640-wide image, byte 2570 is in pixel 642, reported as (2, 1).
      const size_t pixel = first / 4;
      ADD_FAILURE() << group.name << ": target " << t << " differs first at pixel (" << pixel % targets[t]->hostWidth
                    << ", " << pixel / targets[t]->hostWidth << "): byte " << int(actual[first]) << ", want "
                    << int(expected[t].bytes[first]);
    }
  }
}

}  // namespace
}  // namespace gpu::renderer
