// Draw on the harness's lavapipe device with the validation layer, the recorded commands
// counted through wrappers: the refusals and their lines, the silent returns, the window
// offset, depth-only draws, the pass merge, the redundant-state filter (both ways, by
// DFMNW_CP_OPT bit 4 of the entry), DFMNW_GPU_EXP bit 0, the submission pacing on an
// injected clock, and the constants, push constants and descriptors a draw gives its shaders,
// the grade pass's float copy among them.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <byteswap.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/options.h"
#include "gpu/register_file.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_slots.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;
using test_support::StderrCapture;

std::mutex g_mutex;
std::map<std::string, uint32_t> g_recorded;
DrawConstants g_lastPush;
struct PushedTexture {
  uint32_t binding;
  VkDescriptorImageInfo image;
};
std::vector<PushedTexture> g_lastTextures;
DeviceCommands g_real;

void Note(const char* what) {
  std::lock_guard lock(g_mutex);
  ++g_recorded[what];
}

void Counting(DeviceCommands& c) {
  g_real = c;
  c.cmdBindPipeline = [](VkCommandBuffer b, VkPipelineBindPoint p, VkPipeline pipeline) {
    if (p == VK_PIPELINE_BIND_POINT_GRAPHICS) Note("pipeline");
    g_real.cmdBindPipeline(b, p, pipeline);
  };
  c.cmdSetViewport = [](VkCommandBuffer b, uint32_t f, uint32_t n, const VkViewport* v) {
    Note("viewport");
    g_real.cmdSetViewport(b, f, n, v);
  };
  c.cmdSetScissor = [](VkCommandBuffer b, uint32_t f, uint32_t n, const VkRect2D* r) {
    Note("scissor");
    g_real.cmdSetScissor(b, f, n, r);
  };
  c.cmdSetStencilCompareMask = [](VkCommandBuffer b, VkStencilFaceFlags f, uint32_t v) {
    Note("stencil compare");
    g_real.cmdSetStencilCompareMask(b, f, v);
  };
  c.cmdSetStencilWriteMask = [](VkCommandBuffer b, VkStencilFaceFlags f, uint32_t v) {
    Note("stencil write");
    g_real.cmdSetStencilWriteMask(b, f, v);
  };
  c.cmdSetStencilReference = [](VkCommandBuffer b, VkStencilFaceFlags f, uint32_t v) {
    Note("stencil reference");
    g_real.cmdSetStencilReference(b, f, v);
  };
  c.cmdSetBlendConstants = [](VkCommandBuffer b, const float v[4]) {
    Note("blend constants");
    g_real.cmdSetBlendConstants(b, v);
  };
  c.cmdSetDepthBias = [](VkCommandBuffer b, float a, float cl, float s) {
    Note("depth bias");
    g_real.cmdSetDepthBias(b, a, cl, s);
  };
  c.cmdBindDescriptorSets = [](VkCommandBuffer b, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t first,
                               uint32_t n, const VkDescriptorSet* sets, uint32_t dn, const uint32_t* d) {
    if (p == VK_PIPELINE_BIND_POINT_GRAPHICS) Note("set 0");
    g_real.cmdBindDescriptorSets(b, p, l, first, n, sets, dn, d);
  };
  c.cmdPushDescriptorSet = [](VkCommandBuffer b, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t set, uint32_t n,
                              const VkWriteDescriptorSet* w) {
    if (p == VK_PIPELINE_BIND_POINT_GRAPHICS) {
      Note("set 1");
      std::lock_guard lock(g_mutex);
      g_lastTextures.clear();
      for (uint32_t i = 0; i < n; ++i) g_lastTextures.push_back({w[i].dstBinding, *w[i].pImageInfo});
    }
    g_real.cmdPushDescriptorSet(b, p, l, set, n, w);
  };
  c.cmdPushConstants = [](VkCommandBuffer b, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o, uint32_t n,
                          const void* v) {
    if (n == sizeof(DrawConstants)) {
      Note("push constants");
      std::lock_guard lock(g_mutex);
      std::memcpy(&g_lastPush, v, n);
    }
    g_real.cmdPushConstants(b, l, s, o, n, v);
  };
  c.cmdBindIndexBuffer = [](VkCommandBuffer b, VkBuffer buffer, VkDeviceSize o, VkIndexType t) {
    Note(t == VK_INDEX_TYPE_UINT16 ? "index 16" : "index 32");
    g_real.cmdBindIndexBuffer(b, buffer, o, t);
  };
  c.cmdDraw = [](VkCommandBuffer b, uint32_t n, uint32_t i, uint32_t f, uint32_t fi) {
    Note("draw");
    g_real.cmdDraw(b, n, i, f, fi);
  };
  c.cmdDrawIndexed = [](VkCommandBuffer b, uint32_t n, uint32_t i, uint32_t f, int32_t o, uint32_t fi) {
    Note("draw indexed");
    g_real.cmdDrawIndexed(b, n, i, f, o, fi);
  };
}

std::map<std::string, uint32_t> Take() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_recorded, {});
}

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t XY(uint32_t x, uint32_t y) { return (x & 0x7FFF) | (y & 0x7FFF) << 16; }

std::vector<uint32_t> GuestWords(std::string_view program) {
  std::vector<uint32_t> words = shader_test::Assemble(program);
  for (uint32_t& w : words) w = bswap_32(w);
  return words;
}

constexpr const char* kVertexShader =
    "exec_end a\nclause a\nvfetch r1, r0.x, vf0 fmt=38 stride=4\nmov o62, r1\nmov o0, r1\n";
constexpr const char* kPositionOnlyVertexShader =
    "exec_end a\nclause a\nvfetch r1, r0.x, vf0 fmt=38 stride=4\nmov o62, r1\n";
constexpr const char* kPixelShader = "exec_end a\nclause a\nmov o0, c0\n";
// Reads pixel constants 3 and 70 only: packed.
constexpr const char* kPackedPixelShader = "exec_end a\nclause a\nadd o0, c3, c70\n";

// Triangle list, auto indices.
constexpr uint32_t Initiator(uint32_t type, uint32_t count, uint32_t source = 2, bool wide = false) {
  return type | source << 6 | (wide ? 1u << 11 : 0u) | count << 16;
}
constexpr uint32_t kTriangles = Initiator(4, 3);

class Draws : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  }
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    static bool wrapped = false;
    if (!wrapped) {
      wrapped = true;
      renderer_harness::WrapDeviceCommands(Counting);
    }
    bool ready = false;
    {
      StderrCapture capture;
      OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    }
    ASSERT_TRUE(ready);
    saved_ = RendererOptions();
    Load(0, kVertexShader);
    Load(1, kPixelShader);
    Baseline();
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    Take();
  }
  void TearDown() override {
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    RendererOptions() = saved_;
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static uint32_t* Regs() { return renderer_harness::Registers().values; }
  // Colour slot 0 at base 0, format 0, pitch 1280; no depth; a 1280x720 viewport.
  static void Baseline() {
    uint32_t* v = Regs();
    std::memset(v, 0, sizeof(uint32_t) * 0x4000);
    v[0x2208] = 4;
    v[0x2000] = 1280;
    v[0x2104] = 0xF;
    v[0x2201] = 0x00010001;
    v[0x2081] = 0x80000000u;
    v[0x2082] = XY(1280, 720);
    v[0x200F] = XY(8192, 8192);
    v[0x2206] = 0x3F;
    v[0x210F] = F(640);
    v[0x2110] = F(640);
    v[0x2111] = F(-360);
    v[0x2112] = F(360);
    v[0x2113] = F(1);
    v[0x2302] = 1;
    v[0x4800] = 0;  // fetch constant 0 of size 0: no vertex range
    v[0x4801] = 0;
  }
  static Shader* Load(uint32_t type, std::string_view program) {
    const std::vector<uint32_t> words = GuestWords(program);
    Shader* shader = nullptr;
    OnCommandProcessor([&] {
      LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
      shader = type == 0 ? Shaders().currentVertex : Shaders().currentPixel;
    });
    EXPECT_TRUE(shader != nullptr && shader->translation.ok);
    return shader;
  }
  static void DrawOnce(uint32_t initiator, uint32_t indexBase = 0, uint32_t indexSize = 0, int times = 1) {
    OnCommandProcessor([&] {
      for (int i = 0; i < times; ++i) Draw(initiator, indexBase, indexSize);
    });
  }
  Options saved_;
};

// Every refusal prints its line once over two draws and counts both; the silent returns print
// nothing and count only the draw (or nothing, for a mode that isn't a draw).
TEST_F(Draws, RefusalsAndSilentReturns) {
  auto failed = std::make_unique<Shader>();
  failed->type = 0;
  failed->key = 0xFA11ED0000000001ull;
  auto badText = std::make_unique<Shader>();
  badText->type = 0;
  badText->key = 0xBAD7E47000000001ull;
  badText->translation.ok = true;
  badText->translation.glsl = "#version 460\nvoid main() { gl_Position = nothing; }\n";
  struct Case {
    const char* name;
    void (*prepare)(Shader* failed, Shader* badText);
    uint32_t initiator;
    const char* line;  // null: silent
    uint64_t draws, skipped;
  } cases[] = {
      {"no shaders", [](Shader*, Shader*) { Shaders().currentVertex = nullptr; }, kTriangles,
       "[renderer] draw skipped: no shaders loaded\n", 2, 2},
      {"failed translation", [](Shader* f, Shader*) { Shaders().currentVertex = f; }, kTriangles,
       "[renderer] draw skipped: a shader failed to translate\n", 2, 2},
      {"immediate indices", nullptr, Initiator(4, 3, 1), "[renderer] draw skipped: immediate indices\n", 2, 2},
      {"zero pitch", [](Shader*, Shader*) { Regs()[0x2000] = 0; }, kTriangles,
       "[renderer] draw skipped: zero surface pitch\n", 2, 2},
      {"primitive type 7", nullptr, Initiator(7, 3), "[renderer] primitive type 7 not supported\n", 2, 2},
      {"pipeline creation failed", [](Shader*, Shader* b) { Shaders().currentVertex = b; }, kTriangles,
       "[renderer] draw skipped: pipeline creation failed\n", 2, 2},
      {"mode 0", [](Shader*, Shader*) { Regs()[0x2208] = 0; }, kTriangles, nullptr, 0, 0},
      {"no indices", nullptr, Initiator(4, 0), nullptr, 2, 0},
      {"register 0x2293 bits 0 and 7", [](Shader*, Shader*) { Regs()[0x2293] = 0x81; }, kTriangles, nullptr, 2, 0},
      {"no target", [](Shader*, Shader*) { Regs()[0x2104] = 0; }, kTriangles, nullptr, 2, 0},
  };
  for (const Case& c : cases) {
    Shader* vertex = Shaders().currentVertex;
    if (c.prepare != nullptr) c.prepare(failed.get(), badText.get());
    const DrawCounters before = DrawCounts();
    StderrCapture capture;
    DrawOnce(c.initiator, 0, 0, 2);
    const std::string text = capture.Take();
    if (c.line != nullptr)
      EXPECT_EQ(shader_test::CountOf(text, c.line), 1u) << c.name << ": " << text;
    else
      EXPECT_EQ(text, "") << c.name;
    EXPECT_EQ(DrawCounts().draws - before.draws, c.draws) << c.name;
    EXPECT_EQ(DrawCounts().skipped - before.skipped, c.skipped) << c.name;
    const auto recorded = Take();
    EXPECT_EQ(recorded.count("draw"), 0u) << c.name;
    Shaders().currentVertex = vertex;
    Baseline();
  }
}

TEST_F(Draws, WindowOffsetDropsTheOtherTilesUnlessTilingIsOff) {
  uint32_t* v = Regs();
  v[0x2000] |= 1u << 16;
  v[0x2205] = 0x10000;
  v[0x2080] = XY(static_cast<uint32_t>(-1280), 0);
  const uint64_t drops = DrawCounts().windowOffsetDrops;
  DrawOnce(kTriangles);
  EXPECT_EQ(DrawCounts().windowOffsetDrops, drops + 1);
  EXPECT_EQ(Take().count("draw"), 0u);
  RendererOptions().tiling = false;  // DFMNW_TILING=1
  DrawOnce(kTriangles);
  EXPECT_EQ(DrawCounts().windowOffsetDrops, drops + 1);
  EXPECT_EQ(Take()["draw"], 1u);
}

TEST_F(Draws, CopyModeRecordsNoDraw) {
  Regs()[0x2208] = 6;
  // A surface pitch of 0: the resolve returns before it reads anything else.
  const uint32_t surface = Regs()[0x2000];
  Regs()[0x2000] = surface & ~0x3FFFu;
  const DrawCounters before = DrawCounts();
  StderrCapture capture;
  DrawOnce(kTriangles);
  Regs()[0x2000] = surface;
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(DrawCounts().draws, before.draws);
  EXPECT_EQ(Take().count("draw"), 0u);
}

TEST_F(Draws, DepthOnlyDrawsUseTheEmptyFragmentShaderUnlessAsked) {
  uint32_t* v = Regs();
  v[0x2208] = 5;
  v[0x2200] = 0x6 | 0x1u << 4;  // depth test and write, less
  v[0x2002] = 0x100;            // depth at base 256
  v[0x2202] = 8 | 3;            // alpha test, function 3
  const Shader* pixel = Shaders().currentPixel;
  // A vertex shader without interpolants: the empty fragment shader consumes none.
  Load(0, kPositionOnlyVertexShader);
  // Twice: the second finds the pipeline ready and leaves its key as the memo.
  DrawOnce(kTriangles, 0, 0, 2);
  PipelineKey key = Pipelines().memoKey;
  EXPECT_EQ(key.pixelShader, kDepthOnlyKey);
  EXPECT_EQ(key.colorFormats[0], 0u);
  EXPECT_NE(key.depthFormat, 0u);
  EXPECT_EQ(key.stateBits & 0x20u, 0u);
  EXPECT_EQ(Shaders().currentPixel, pixel);  // the current shader stays
  RendererOptions().depthOnlyPs = true;
  Load(0, kVertexShader);
  DrawOnce(kTriangles, 0, 0, 2);
  key = Pipelines().memoKey;
  EXPECT_EQ(key.pixelShader, pixel->key);
  EXPECT_EQ(key.stateBits & 0x20u, 0x20u);
  EXPECT_EQ(Take()["draw"], 4u);
}

TEST_F(Draws, PassMergeWritesNothingAndDrawsInTheOpenPass) {
  uint32_t* v = Regs();
  v[0x2002] = 0x200;
  // Bit 0: a draw that writes nothing is told and left out, not counted as skipped.
  RendererOptions().passMerge = 1;
  v[0x2104] = 0;
  v[0x2200] = 0x2;  // depth test without its write
  const DrawCounters before = DrawCounts();
  StderrCapture capture;
  DrawOnce(kTriangles);
  std::string text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "writes nothing (depth control 00000002): skipped\n"), 1u) << text;
  EXPECT_EQ(DrawCounts().skipped, before.skipped);
  EXPECT_EQ(Take().count("draw"), 0u);
  // Bit 1: a colour-only draw onto the open pass's colour target joins the pass with its depth.
  RendererOptions().passMerge = 2;
  v[0x2104] = 0xF;
  v[0x2200] = 0x6;
  DrawOnce(kTriangles);  // opens the pass over colour 0 and depth
  const uint64_t passes = PassCounts().passesBegun;
  v[0x2200] = 0;
  DrawOnce(kTriangles, 0, 0, 2);
  text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "drawn in the open pass (depth attached)\n"), 1u) << text;
  EXPECT_EQ(PassCounts().passesBegun, passes);
  const PipelineKey key = Pipelines().memoKey;
  EXPECT_NE(key.depthFormat, 0u);
  EXPECT_EQ(key.depthControl, 0u);
  EXPECT_EQ(Take()["draw"], 3u);
}

// Two identical draws in one command buffer record the state once with DFMNW_CP_OPT bit 4
// (the default entry) and twice without it (the unfiltered entry).
TEST_F(Draws, RedundantStateFilter) {
  const uint32_t times = (ReadCpOpt() & 0x10u) != 0 ? 1 : 2;
  Regs()[0x2205] = 0x800;  // polygon offset: the depth bias is set
  OnCommandProcessor([] {
    BeginCommandBuffer();
    Draw(kTriangles, 0, 0);
    Draw(kTriangles, 0, 0);
  });
  const auto recorded = Take();
  const std::map<std::string, uint32_t> expected = {
      {"pipeline", times},          {"viewport", times},      {"scissor", times},
      {"stencil compare", 2 * times}, {"stencil write", 2 * times}, {"stencil reference", 2 * times},
      {"blend constants", times},   {"depth bias", times},    {"set 0", times},
      {"push constants", times},    {"draw", 2}};
  EXPECT_EQ(recorded, expected);
  // A new command buffer records everything again.
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
  });
  EXPECT_EQ(Take()["pipeline"], 1u);
}

TEST_F(Draws, GpuExpBitZeroBindsButDrawsNothing) {
  RendererOptions().gpuExp = 1;
  const uint64_t passes = PassCounts().passesBegun;
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
  });
  auto recorded = Take();
  EXPECT_EQ(recorded.count("draw"), 0u);
  EXPECT_EQ(recorded["pipeline"], 1u);
  EXPECT_EQ(recorded["push constants"], 1u);
  EXPECT_EQ(PassCounts().passesBegun, passes + 1);
}

std::atomic<int64_t> g_now{0};
int64_t TestClock() { return g_now.load(); }

// The 128th draw submits with the "draw" site when the stall flag was raised, or when the
// open buffer is old enough with at most one submission in flight; with eager writes off (its
// own entry) there is no pacing, whatever the stall flag says.
TEST_F(Draws, SubmissionPacingEvery128Draws) {
  Submission& s = Slots();
  auto drawSubmits = [&] { return s.siteCounts[static_cast<uint32_t>(SubmitSite::Draw)].load(); };
  if (!s.eagerWrites) {
    const uint32_t before = drawSubmits();
    guard::StallRequested.store(1);
    DrawOnce(kTriangles, 0, 0, 300);
    EXPECT_EQ(drawSubmits(), before);
    EXPECT_EQ(DrawCounts().paced, 0u);
    guard::StallRequested.store(0);
    return;
  }
  // Up to the draw before the next 128th.
  auto drawUpTo127 = [] {
    OnCommandProcessor([] {
      while (DrawCounts().paced % 128 != 127) Draw(kTriangles, 0, 0);
    });
  };
  SetClockForTesting(TestClock);
  g_now = 1'000'000'000;
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  drawUpTo127();
  const uint32_t before = drawSubmits();
  guard::StallRequested.store(1);
  DrawOnce(kTriangles);
  EXPECT_EQ(drawSubmits(), before + 1);
  // The open buffer 999 us old: no request; 1000 us: one.
  guard::StallRequested.store(0);
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  drawUpTo127();
  g_now += 999'000;
  DrawOnce(kTriangles);
  EXPECT_EQ(drawSubmits(), before + 1);
  drawUpTo127();
  g_now += 1'000'000;
  DrawOnce(kTriangles);
  EXPECT_EQ(drawSubmits(), before + 2);
  SetClockForTesting(nullptr);
}

// Constants: one copy for two draws without a write; a constant write or a submission between
// them makes another. Packed constants 3 and 70 land at c[256] and c[257]; drawInfo is zero.
TEST_F(Draws, ConstantsCopiesAndTheirLayout) {
  Shader* packed = Load(1, kPackedPixelShader);
  ASSERT_TRUE(packed->translation.compactConstants);
  uint32_t* v = Regs();
  for (uint32_t i = 0; i < 4; ++i) {
    v[0x4400 + 4 * 3 + i] = F(0.25f * static_cast<float>(i));
    v[0x4400 + 4 * 70 + i] = F(1.0f + static_cast<float>(i));
  }
  ConstantsCopy& last = LastConstants();
  OnCommandProcessor([] {
    BeginCommandBuffer();
    Draw(kTriangles, 0, 0);
  });
  const uint64_t uploads = last.uploads;
  const uint64_t ring = last.ringOffset;
  DrawOnce(kTriangles);
  EXPECT_EQ(last.uploads, uploads);
  EXPECT_EQ(last.ringOffset, ring);
  const uint8_t* block = RingBytes(ring);
  float c256[4], c257[4];
  std::memcpy(c256, block + 4096, 16);
  std::memcpy(c257, block + 4096 + 16, 16);
  EXPECT_EQ(c256[1], 0.25f);
  EXPECT_EQ(c257[3], 4.0f);
  EXPECT_TRUE(std::all_of(block + 9120, block + 9184, [](uint8_t b) { return b == 0; }));
  // A write sets the dirty flag as the command processor does.
  renderer_harness::Registers().constantsDirty.store(1);
  DrawOnce(kTriangles);
  EXPECT_EQ(last.uploads, uploads + 1);
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
  });
  EXPECT_EQ(last.uploads, uploads + 2);
  auto recorded = Take();
  EXPECT_EQ(recorded.count("set 1"), 0u);  // the pair samples no texture
  Load(1, kPixelShader);
}

TEST_F(Draws, DrawConstantsFollowTheirRegisters) {
  uint32_t* v = Regs();
  v[0x2206] = 0x3F | 0x100 | 0x400;  // bits 8 and 10
  v[0x2102] = 17;
  v[0x210E] = F(0.5f);
  DrawOnce(kTriangles);
  DrawConstants push;
  {
    std::lock_guard lock(g_mutex);
    push = g_lastPush;
  }
  EXPECT_EQ(push.vsConstBase, 0u);
  EXPECT_EQ(push.psConstBase, 256u);
  EXPECT_EQ(push.alphaTest, 7u);
  EXPECT_EQ(push.alphaRef, 0.5f);
  EXPECT_EQ(push.indexOffset, 17u);
  EXPECT_EQ(push.flags, 1u | 2u | 4u);
  EXPECT_FLOAT_EQ(push.posScale[0], 1.0f);
  EXPECT_FLOAT_EQ(push.posScale[1], -720.0f / 2048);  // the target is the surface's 1280x2048
  EXPECT_EQ(push.indexInfo, 0u);
  EXPECT_EQ(push.constRing, 0u);
  // A rectangle list from memory: the shader reads the guest indices.
  v[0x2202] = 8 | 4;
  DrawOnce(Initiator(8, 3, 0, true), 0xA0001000u, 2u << 30);
  {
    std::lock_guard lock(g_mutex);
    push = g_lastPush;
  }
  EXPECT_EQ(push.indexInfo, 8u | 1u | 2u << 1);
  EXPECT_EQ(push.indexAddress, 0x00001000u);
  EXPECT_EQ(push.alphaTest, 4u);
  auto recorded = Take();
  EXPECT_EQ(recorded["draw"], 2u);
}

TEST_F(Draws, IndicesFromMemoryKeep16BitsOrWiden) {
  uint16_t* guest = reinterpret_cast<uint16_t*>(SharedMemory().physicalHost + 0x2000);
  const uint16_t indices[] = {0x0000, 0x0100, 0x0200, 0xFFFF, 0x0300, 0x0400, 0x0500};
  std::memcpy(guest, indices, sizeof indices);
  // A strip with restart 0xFFFF stays 16-bit.
  uint32_t* v = Regs();
  v[0x2205] = 0x200000;
  v[0x2103] = 0xFFFF;
  DrawOnce(Initiator(6, 7, 0), 0x2000, 1u << 30);
  auto recorded = Take();
  EXPECT_EQ(recorded["index 16"], 1u);
  EXPECT_EQ(recorded["draw indexed"], 1u);
  // Restart off with 0xFFFF among the indices: widened. Auto indices: not indexed at all.
  v[0x2205] = 0;
  DrawOnce(Initiator(4, 6, 0), 0x2000, 1u << 30);
  DrawOnce(kTriangles);
  recorded = Take();
  EXPECT_EQ(recorded["index 32"], 1u);
  EXPECT_EQ(recorded["draw"], 1u);
}

// A pair sampling more textures than the device pushes has no layout: its draws are counted as
// skipped, told once by the layout's line and by no "draw skipped" line of their own.
TEST_F(Draws, APairBeyondThePushDescriptorsIsSkippedWithoutASecondLine) {
  Shader* vertex = Shaders().currentVertex;
  Shader* pixel = Shaders().currentPixel;
  auto wideVs = std::make_unique<Shader>();
  wideVs->type = 0;
  wideVs->key = 0x33B1D0000000001ull;
  wideVs->translation.ok = true;
  auto widePs = std::make_unique<Shader>();
  widePs->type = 1;
  widePs->key = 0x33B1D0000000002ull;
  widePs->translation.ok = true;
  widePs->translation.colorTargetsWritten = 1;
  widePs->translation.textures2D = 0xFFFFFFFF;
  widePs->translation.textures3D = 1;
  Shaders().currentVertex = wideVs.get();
  Shaders().currentPixel = widePs.get();
  const uint64_t skipped = DrawCounts().skipped;
  StderrCapture capture;
  DrawOnce(kTriangles, 0, 0, 2);
  const std::string text = capture.Take();
  Shaders().currentVertex = vertex;
  Shaders().currentPixel = pixel;
  EXPECT_EQ(DrawCounts().skipped, skipped + 2);
  EXPECT_EQ(shader_test::CountOf(text, "push descriptors this device takes: their draws are skipped\n"), 1u) << text;
  EXPECT_EQ(text.find("draw skipped"), std::string::npos) << text;
  EXPECT_EQ(Take().count("draw"), 0u);
}

// Where binding 2 is each slot's own region, the ring offset a shader reads its constants at
// (constRing) is relative to that region, as binding 1's dynamic offset is.
TEST_F(Draws, RingOffsetsRelativeToTheSlotsRegion) {
  ASSERT_TRUE(Set0().ringPerSlot);  // lavapipe binds at most 128 MB of storage buffer
  Shader* vertex = Shaders().currentVertex;
  vertex->translation.relativeConstants = true;
  // Into a later slot, so that the region's start isn't 0.
  OnCommandProcessor([] {
    SubmitNow();
    while (Slots().current == 0) {
      BeginCommandBuffer();
      SubmitNow();
    }
    renderer_harness::Registers().constantsDirty.store(1);
    Draw(kTriangles, 0, 0);
  });
  vertex->translation.relativeConstants = false;
  DrawConstants push;
  {
    std::lock_guard lock(g_mutex);
    push = g_lastPush;
  }
  const uint64_t ring = LastConstants().ringOffset;
  ASSERT_GE(ring, uint64_t{1} << 24);
  EXPECT_EQ(push.constRing, ring & 0xFFFFFF);
  EXPECT_EQ(ConstantsDynamicOffset(ring), ring & 0xFFFFFF);
  Take();
}

std::vector<std::pair<uint32_t, uint64_t>> g_reads;  // address, submission
GuardEntryPoints g_realGuard;

// A draw whose ring request submits the open buffer reads its vertices in the next
// submission: they are registered for that one too.
TEST_F(Draws, VertexRangesFollowTheDrawIntoTheSubmissionTheRingMovedTo) {
  if (!Slots().eagerWrites && !SharedMemory().copy) GTEST_SKIP() << "no ranges are registered in this entry";
  GuardEntryPoints& calls = GuardCalls();
  g_realGuard = calls;
  calls.noteGpuRead = [](uint32_t a, uint32_t n, uint64_t submission, const char* reason, bool bounded) {
    g_reads.emplace_back(a, submission);
    g_realGuard.noteGpuRead(a, n, submission, reason, bounded);
  };
  uint32_t* v = Regs();
  // Past a snapshot's 64 KB: watched and guarded.
  v[0x4800] = 0xA0100000u | 3;
  v[0x4801] = 0x20000 | 2;
  uint64_t before = 0, after = 0;
  OnCommandProcessor([&] {
    BeginCommandBuffer();
    Slots().ringFill = kRingRegionBytes - 100;
    renderer_harness::Registers().constantsDirty.store(1);
    before = Slots().nextSubmission;
    Draw(kTriangles, 0, 0);
    after = Slots().nextSubmission;
  });
  calls = g_realGuard;
  EXPECT_EQ(after, before + 1);
  const bool inTheNew = std::any_of(g_reads.begin(), g_reads.end(), [&](const auto& r) {
    return r.first == 0x00100000u && r.second == after;
  });
  EXPECT_TRUE(inTheNew);
  EXPECT_EQ(Take()["draw"], 1u);
}

// A sampled slot whose fetch constant isn't a texture reads its kind's default view and
// sampler, pushed once for identical draws in a command buffer.
TEST_F(Draws, SampledSlotsGetTheDefaultViewAndSampler) {
  Load(1, "exec_end a\nclause a\ntfetch r4, r0.xy, t1 implicit\nmov o0, r4\n");
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
    Draw(kTriangles, 0, 0);
  });
  auto recorded = Take();
  EXPECT_EQ(recorded["set 1"], (ReadCpOpt() & 0x10u) != 0 ? 1u : 2u);
  EXPECT_EQ(recorded["draw"], 2u);
  std::lock_guard lock(g_mutex);
  ASSERT_EQ(g_lastTextures.size(), 1u);
  EXPECT_EQ(g_lastTextures[0].binding, 1u);
  EXPECT_EQ(g_lastTextures[0].image.imageView, ThePlaceholders().white2d.view);
  EXPECT_EQ(g_lastTextures[0].image.sampler, TheRenderer().defaultSampler);
  EXPECT_EQ(g_lastTextures[0].image.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
}

// While the scene's float copies are on, a grade-pass draw leaves its target and scissor for
// the next draw to copy before its pass; with them off it leaves nothing.
TEST_F(Draws, AGradePassDrawLeavesItsSceneForTheNextDrawToCopy) {
  Regs()[0x2001] = 7u << 16;  // a 16-bit float colour target
  Load(1, "exec_end a\nclause a\nmov o0, c1\n");
  OnCommandProcessor([] { renderer_harness::MarkGradePass(); });
  SceneFloatCopy& scene = TheHdrCopies().scene;
  DrawOnce(kTriangles);
  EXPECT_EQ(scene.requestTarget, nullptr) << "the copies are off";
  FrameEnds().hdrScene = true;
  DrawOnce(kTriangles);
  ASSERT_NE(scene.requestTarget, nullptr);
  EXPECT_EQ(scene.requestTarget->vkFormat, VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(scene.requestArea, (PassArea{0, 0, 1280, 720}));
  EXPECT_EQ(scene.copiedFrame, kNoFrame);
  DrawOnce(kTriangles);
  EXPECT_EQ(scene.copiedFrame, TheRenderer().frame);
  EXPECT_EQ(scene.width, 1280u);
  EXPECT_EQ(scene.height, 720u);
  OnCommandProcessor([] {
    SubmitAndWaitIdle();
    DestroyHdrFloatCopies();
  });
  FrameEnds().hdrScene = false;
  Load(1, kPixelShader);
}

// The grade pass samples 2D slot 0 from this frame's float copy of the resolve its fetch
// constant 0 names, through the constant's swizzle, and sets flags bit 31; any condition unmet
// leaves the slot's default and the bit clear.
TEST_F(Draws, TheGradePassSamplesThisFramesFloatCopyOfItsSlotZeroSurface) {
  constexpr uint32_t kSurface = 0x01800000u, kXyzw = 0x688u, kZyxw = 0x60Au;
  Regs()[0x2001] = 7u << 16;  // a 16-bit float colour target: the scene copy is taken, not refused
  // Vertices from fetch constant 6, so that fetch constant 0 is the texture's alone.
  Load(0, "exec_end a\nclause a\nvfetch r1, r0.x, vf6 fmt=38 stride=4\nmov o62, r1\nmov o0, r1\n");
  Regs()[0x480C] = 0;
  Regs()[0x480D] = 0;
  Load(1, "exec_end a\nclause a\ntfetch r4, r0.xy, t0 implicit\nmov o0, r4\n");
  FloatCopy& copy = TheHdrCopies().resolves[1];
  OnCommandProcessor([&] {
    renderer_harness::MarkGradePass();
    copy.base = kSurface;
    copy.pitch = 1280;
    copy.height = 720;
    copy.swap = true;
    MakeFloatCopyImage(copy.image, 1280, 720, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    SubmitAndWaitIdle();
  });
  struct Case {
    const char* name;
    bool copiesOn = true, gradePass = true, copyThisFrame = true;
    uint32_t width = 1280, height = 720, swizzle = kXyzw;
    bool graded = true;
  } cases[] = {
      {"this frame's copy of the surface", true, true, true, 1280, 720, kXyzw, true},
      {"a narrower fetch reads the wider copy", true, true, true, 1000, 720, kXyzw, true},
      {"the constant's own swizzle", true, true, true, 1280, 720, kZyxw, true},
      {"copies off", false, true, true, 1280, 720, kXyzw, false},
      {"not the grade pass", true, false, true, 1280, 720, kXyzw, false},
      {"a copy of an earlier frame", true, true, false, 1280, 720, kXyzw, false},
      {"another height", true, true, true, 1280, 719, kXyzw, false},
      {"wider than the copy", true, true, true, 1281, 720, kXyzw, false},
  };
  for (const Case& c : cases) {
    FrameEnds().hdrScene = c.copiesOn;
    uint32_t* v = Regs();
    v[0x4800] = 0;  // not a texture: the slot's own answer is its default
    v[0x4801] = kSurface | 6;
    v[0x4802] = (c.width - 1) | (c.height - 1) << 13;
    v[0x4803] = c.swizzle << 1;
    VkImageView expected = ThePlaceholders().white2d.view;
    OnCommandProcessor([&] {
      Shaders().currentPixel->gradePassPatched = c.gradePass;
      copy.frame = c.copyThisFrame ? TheRenderer().frame : TheRenderer().frame - 1;
      if (c.graded) expected = GetFloatCopyView(copy.image, copy.views, copy.swap, c.swizzle);
      SubmitNow();
      Draw(kTriangles, 0, 0);
    });
    EXPECT_EQ(Take()["draw"], 1u) << c.name;
    std::lock_guard lock(g_mutex);
    ASSERT_EQ(g_lastTextures.size(), 1u) << c.name;
    EXPECT_EQ(g_lastTextures[0].binding, 0u) << c.name;
    EXPECT_EQ(g_lastTextures[0].image.imageView, expected) << c.name;
    EXPECT_EQ((g_lastPush.flags & kHdrGradeFlag) != 0, c.graded) << c.name;
    EXPECT_EQ(g_lastPush.flags & 1u, 1u) << c.name;
  }
  EXPECT_EQ(copy.views.views.size(), 2u) << "one view a swizzle, made once";
  OnCommandProcessor([] {
    SubmitAndWaitIdle();
    DestroyHdrFloatCopies();
  });
  FrameEnds().hdrScene = false;
  Regs()[0x4801] = 0;
  Regs()[0x4802] = 0;
  Regs()[0x4803] = 0;
}

// A sampled slot holding a texture gets the texture's view and sampler from the slot cache,
// looked up once and then served; DFMNW_GPU_EXP bit 3 leaves every slot its default.
TEST_F(Draws, SampledSlotsAskTheSlotCache) {
  Load(1, "exec_end a\nclause a\ntfetch r4, r0.xy, t1 implicit\nmov o0, r4\n");
  // A 16 x 16 tiled RGBA8 texture at 0x01800000: type 2, tiled; format 6; 15 x 15; X Y Z W.
  uint32_t* v = Regs();
  const uint32_t fetch[6] = {0x80000002u, 0x01800006u, 15u | 15u << 13, 0x688u << 1, 0, 1u << 9};
  std::copy(fetch, fetch + 6, v + 0x4806);
  const TextureSlotCounters before = TheTextureSlots().counts;
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
    Draw(kTriangles, 0, 0);
  });
  Take();
  VkImageView view = VK_NULL_HANDLE;
  {
    std::lock_guard lock(g_mutex);
    ASSERT_EQ(g_lastTextures.size(), 1u);
    view = g_lastTextures[0].image.imageView;
    EXPECT_NE(view, ThePlaceholders().white2d.view);
    EXPECT_NE(g_lastTextures[0].image.sampler, VK_NULL_HANDLE);
  }
  if (TheTextureSlots().enabled) {
    EXPECT_EQ(TheTextureSlots().counts.fullLookups, before.fullLookups + 1);
    EXPECT_EQ(TheTextureSlots().counts.hits, before.hits + 1);
  }
  RendererOptions().gpuExp = 8;
  OnCommandProcessor([] {
    SubmitNow();
    Draw(kTriangles, 0, 0);
  });
  Take();
  std::lock_guard lock(g_mutex);
  ASSERT_EQ(g_lastTextures.size(), 1u);
  EXPECT_EQ(g_lastTextures[0].image.imageView, ThePlaceholders().white2d.view);
  EXPECT_EQ(g_lastTextures[0].image.sampler, TheRenderer().defaultSampler);
}

}  // namespace
}  // namespace gpu::renderer
