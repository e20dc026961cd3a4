// Front-end draws in a narrowed view on the harness's lavapipe device with the validation
// layer: the scales set through the game patches' own calls, a front-end vertex shader that
// transforms vertex fetch constant 95's vertices by c0-c3, and the recorded push constants,
// scissors, draws and clears counted through wrappers. Runs three ways: as it is, with
// DFMNW_BAR_FILL=0 and with DFMNW_LOG_FRONTEND=1.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <byteswap.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frontend.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/shader_cache.h"
#include "patches/hooks.h"
#include "patches/wide_screen.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;
using test_support::StderrCapture;

struct Recorded {
  std::vector<DrawConstants> pushes;
  std::vector<VkRect2D> scissors;
  uint32_t draws = 0;
  std::vector<VkClearAttachment> clears;
  uint32_t clearRects = 0;
};
std::mutex g_mutex;
Recorded g_recorded;
DeviceCommands g_real;

void Counting(DeviceCommands& c) {
  g_real = c;
  c.cmdSetScissor = [](VkCommandBuffer b, uint32_t f, uint32_t n, const VkRect2D* r) {
    {
      std::lock_guard lock(g_mutex);
      g_recorded.scissors.push_back(r[0]);
    }
    g_real.cmdSetScissor(b, f, n, r);
  };
  c.cmdPushConstants = [](VkCommandBuffer b, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o, uint32_t n,
                          const void* v) {
    if (n == sizeof(DrawConstants)) {
      std::lock_guard lock(g_mutex);
      DrawConstants push;
      std::memcpy(&push, v, n);
      g_recorded.pushes.push_back(push);
    }
    g_real.cmdPushConstants(b, l, s, o, n, v);
  };
  c.cmdDraw = [](VkCommandBuffer b, uint32_t n, uint32_t i, uint32_t f, uint32_t fi) {
    {
      std::lock_guard lock(g_mutex);
      ++g_recorded.draws;
    }
    g_real.cmdDraw(b, n, i, f, fi);
  };
  c.cmdDrawIndexed = [](VkCommandBuffer b, uint32_t n, uint32_t i, uint32_t f, int32_t o, uint32_t fi) {
    {
      std::lock_guard lock(g_mutex);
      ++g_recorded.draws;
    }
    g_real.cmdDrawIndexed(b, n, i, f, o, fi);
  };
  c.cmdClearAttachments = [](VkCommandBuffer b, uint32_t n, const VkClearAttachment* a, uint32_t rn,
                             const VkClearRect* r) {
    {
      std::lock_guard lock(g_mutex);
      g_recorded.clears.insert(g_recorded.clears.end(), a, a + n);
      g_recorded.clearRects += rn;
    }
    g_real.cmdClearAttachments(b, n, a, rn, r);
  };
}

Recorded Take() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_recorded, {});
}

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t XY(uint32_t x, uint32_t y) { return (x & 0x7FFF) | (y & 0x7FFF) << 16; }

// Position (x, y, z) and the colour word through fetch constant 95, by c0-c3.
constexpr const char* kFrontEndVertexShader =
    "exec_end a\nclause a\nvfetch r1.xyz1, r0.x, vf95 fmt=38 stride=8\n"
    "dp4 r2.x, r1, c0\ndp4 r2.y, r1, c1\ndp4 r2.z, r1, c2\ndp4 r2.w, r1, c3\nmov o62, r2\nmov o0, r1\n";
constexpr const char* kPlainPixelShader = "exec_end a\nclause a\nmov o0, c0\n";
constexpr const char* kTexturedPixelShader = "exec_end a\nclause a\ntfetch r4, r0.xy, t0\nmov o0, r4\n";

constexpr uint32_t kVertices = 0x00E40000;  // physical
constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kQuadList = 13;

constexpr uint32_t Initiator(uint32_t type, uint32_t count) { return type | 2u << 6 | count << 16; }

void PutBig(uint32_t address, uint32_t word) {
  const uint32_t big = bswap_32(word);
  std::memcpy(SharedMemory().physicalHost + address, &big, 4);
}

// Vertex v at game coordinates (x, y), colour word `colour`.
void PutVertex(uint32_t v, float x, float y, uint32_t colour = 0xFF000000u) {
  const uint32_t at = kVertices + 32 * v;
  PutBig(at, F(x));
  PutBig(at + 4, F(y));
  PutBig(at + 8, 0);
  PutBig(at + 12, colour);
}

// A quad round the rectangle, game coordinates.
void PutQuad(float xmin, float xmax, float ymin, float ymax, uint32_t colour = 0xFF000000u) {
  PutVertex(0, xmin, ymin, colour);
  PutVertex(1, xmax, ymin, colour);
  PutVertex(2, xmax, ymax, colour);
  PutVertex(3, xmin, ymax, colour);
}

class FrontEnd : public testing::Test {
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
    StderrCapture capture;
    patches::ApplyFrontEndResendSwitch("0");
    Load(0, kFrontEndVertexShader);
    Load(1, kPlainPixelShader);
    Baseline();
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    Take();
  }
  void TearDown() override {
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    StderrCapture capture;
    patches::ApplyFrontEndResendSwitch("0");
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static uint32_t* Regs() { return renderer_harness::Registers().values; }
  // Colour slot 0 at 1280x720, posScale (1, -1, 0, 0); four vertices through fetch constant 95.
  static void Baseline() {
    uint32_t* v = Regs();
    std::memset(v, 0, sizeof(uint32_t) * 0x4900);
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
    SetVertexDwords(8 * 70);
  }
  static void SetVertexDwords(uint32_t dwords) {
    Regs()[0x48BE] = kVertices | 3;
    Regs()[0x48BF] = dwords << 2 | 2;
  }
  // The view scales as the pump gives them, then the front-end matrix's hook with scales 1 and
  // 1: c0.x and c1.y take what the hook applied.
  static void SetScales(float vx, float vy) {
    StderrCapture capture;
    patches::SetViewScale(vx, vy);
    double x = 1, y = 1;
    patches::ScaleFrontEndMatrix(&x, &y);
    uint32_t* v = Regs();
    v[0x4000] = F(static_cast<float>(x));
    v[0x4005] = F(static_cast<float>(y));
    v[0x400F] = F(1);
  }
  static Shader* Load(uint32_t type, std::string_view program) {
    const std::vector<uint32_t> words = shader_test::AssembleGuestOrder(program);
    Shader* shader = nullptr;
    OnCommandProcessor([&] {
      LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
      shader = type == 0 ? Shaders().currentVertex : Shaders().currentPixel;
    });
    EXPECT_TRUE(shader != nullptr && shader->translation.ok);
    return shader;
  }
  static Recorded DrawOnce(uint32_t initiator) {
    Take();
    OnCommandProcessor([&] {
      Draw(initiator, 0, 0);
      SubmitAndWaitIdle();
    });
    return Take();
  }
};

constexpr float kPlain[4] = {1, 1, 1, 1};

// The draw's posScale over the viewport's own (the target is taller than the viewport).
void ExpectPosScale(const Recorded& r, const float factors[4], const char* name) {
  ASSERT_FALSE(r.pushes.empty()) << name;
  DrawConstants plain;
  PosScale(ViewportOf(renderer_harness::Registers()), 1280, 2048, plain.posScale);
  const float* got = r.pushes.front().posScale;
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], plain.posScale[k] * factors[k]) << name << " posScale " << k;
}

TEST_F(FrontEnd, FullWidthQuadsAreWidenedOnlyWhenTheyStopShortOfTheScreen) {
  ASSERT_TRUE(BarFillOn());
  const float widened = 1.01f / 0.95f;
  struct Case {
    const char* name;
    float x;  // the quad spans -x..x in clip space
    float scale[4];
  } cases[] = {
      {"-1 to 1 is full width with half width 1: no widening", 1, {1, 1, 1, 1}},
      {"-0.75 to 0.75 is not full width", 0.75f, {1, 1, 1, 1}},
      {"-0.95 to 0.95 widens x scale and offset by 1.01 / 0.95", 0.95f, {widened, 1, widened, 1}},
  };
  for (const Case& c : cases) {
    SetScales(0.75f, 1);
    PutQuad(-c.x / 0.75f, c.x / 0.75f, -0.5f, 0.5f);
    const Recorded r = DrawOnce(Initiator(kQuadList, 4));
    EXPECT_EQ(r.draws, 1u) << c.name;
    ExpectPosScale(r, c.scale, c.name);
  }
  EXPECT_NEAR(widened, 1.0631579f, 1e-6f);
}

// The measurement's size test: a vertex past the constant, and an index offset that makes
// v × 8 + 8 pass 2^32, both stop it (in 32 bits the second wraps to a small number and reads
// the buffer's first vertex again).
TEST_F(FrontEnd, AVertexOutsideTheConstantStopsTheMeasurement) {
  ASSERT_TRUE(BarFillOn());
  struct Case {
    const char* name;
    uint32_t dwords;
    uint32_t offset;
  } cases[] = {
      {"the fourth vertex past the size", 8 * 3, 0},
      {"an index offset passing 2^32", 8 * 70, 0x20000000},
  };
  for (const Case& c : cases) {
    SetScales(0.75f, 1);
    PutQuad(-0.95f / 0.75f, 0.95f / 0.75f, -0.5f, 0.5f);
    SetVertexDwords(c.dwords);
    Regs()[0x2102] = c.offset;
    const Recorded r = DrawOnce(Initiator(kQuadList, 4));
    ExpectPosScale(r, kPlain, c.name);
    Baseline();
  }
}

TEST_F(FrontEnd, DrawsOutsideTheBandsRowsAreClippedOrLeftOut) {
  ASSERT_TRUE(BarFillOn());
  // y 0.75: the band's rows are 90..630 of 720.
  SetScales(1, 0.75f);
  // 22 triangles reaching past the band: never measured, so never widened or covered.
  for (uint32_t t = 0; t < 22; ++t) {
    PutVertex(3 * t, -1.5f, -1.2f);
    PutVertex(3 * t + 1, 1.5f, -1.2f);
    PutVertex(3 * t + 2, 0, 1.2f);
  }
  Recorded r = DrawOnce(Initiator(kTriangleList, 66));
  EXPECT_EQ(r.draws, 1u);
  ExpectPosScale(r, kPlain, "66 vertices");
  ASSERT_FALSE(r.scissors.empty());
  EXPECT_EQ(r.scissors.back().offset.y, 90);
  EXPECT_EQ(r.scissors.back().extent.height, 540u);
  // The screen scissor above the band's rows: nothing is left, nothing is drawn.
  Regs()[0x2082] = XY(1280, 80);
  r = DrawOnce(Initiator(kTriangleList, 66));
  EXPECT_EQ(r.draws, 0u);
}

TEST_F(FrontEnd, ABackdropClearsOutsideItToOpaqueBlack) {
  ASSERT_TRUE(BarFillOn());
  Load(1, kTexturedPixelShader);
  SetScales(0.75f, 1);
  uint32_t* v = Regs();
  v[0x4800] = 4u << 22;                    // pitch 128
  v[0x4801] = 0x00E80000u | 6;             // base, format 6
  v[0x4802] = 127 | 127u << 13;            // 128 x 128
  v[0x2201] = 0x07060706;
  PutVertex(0, -1, -1, 0xFF102030);
  PutVertex(1, 1, -1, 0xFF405060);
  PutVertex(2, 1, 1, 0xF0000000);
  PutVertex(3, -1, 1, 0xFFFFFFFF);
  StderrCapture capture;
  const Recorded r = DrawOnce(Initiator(kQuadList, 4));
  EXPECT_EQ(r.draws, 1u);
  ASSERT_EQ(r.clears.size(), 1u);
  EXPECT_EQ(r.clears[0].colorAttachment, 0u);
  EXPECT_EQ(r.clears[0].aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
  const float* value = r.clears[0].clearValue.color.float32;
  EXPECT_EQ(value[0], 0);
  EXPECT_EQ(value[1], 0);
  EXPECT_EQ(value[2], 0);
  EXPECT_EQ(value[3], 1);
  EXPECT_EQ(r.clearRects, 2u);
  EXPECT_NE(capture.Take().find("a full-band backdrop (black outside it)"), std::string::npos);
}

TEST_F(FrontEnd, AVidCamBarIsDrawnAgainInItsFillRectangle) {
  ASSERT_TRUE(BarFillOn());
  Load(1, kTexturedPixelShader);
  SetScales(0.75f, 1);
  uint32_t* v = Regs();
  v[0x4801] = 0x00E80000u | 6;
  v[0x4802] = 7 | 7u << 13;  // 8 x 8
  v[0x2201] = 0x07060706;
  PutQuad(0.45f / 0.75f, 0.95f / 0.75f, -1.05f, 1.05f);
  StderrCapture capture;
  const Recorded r = DrawOnce(Initiator(kQuadList, 4));
  EXPECT_EQ(r.draws, 2u);
  ASSERT_FALSE(r.scissors.empty());
  EXPECT_EQ(r.scissors.back().offset.x, 1120);
  EXPECT_EQ(r.scissors.back().extent.width, 160u);
  EXPECT_EQ(r.scissors.back().extent.height, 720u);
}

// DFMNW_BAR_FILL=0 (its own run) and view scales 1 and 1: nothing changes.
TEST_F(FrontEnd, WithoutBarFillAFullViewChangesNothing) {
  ASSERT_FALSE(BarFillOn()) << "run with DFMNW_BAR_FILL=0";
  Load(1, kTexturedPixelShader);
  SetScales(1, 1);
  Regs()[0x4802] = 7 | 7u << 13;
  Regs()[0x2201] = 0x07060706;
  for (const float x : {0.95f, 0.995f}) {
    PutQuad(-x, x, -x, x);
    const Recorded r = DrawOnce(Initiator(kQuadList, 4));
    EXPECT_EQ(r.draws, 1u) << x;
    EXPECT_TRUE(r.clears.empty());
    ExpectPosScale(r, kPlain, "bar fill off");
  }
}

// DFMNW_LOG_FRONTEND=1 (its own run): a candidate prints at most four times, and the log stops after 256
// lines with its cap line.
TEST_F(FrontEnd, TheFrontEndLogCapsItsLines) {
  ASSERT_TRUE(FrontendLogOn()) << "run with DFMNW_LOG_FRONTEND=1";
  ResetFrontendLogForTesting();
  SetScales(0.75f, 1);
  // Past the band's right edge (0.75), inside the screen.
  const auto drawCandidate = [&](uint32_t colour) {
    PutQuad(0, 0.9f / 0.75f, -0.5f, 0.5f, colour);
    DrawOnce(Initiator(kQuadList, 4));
  };
  StderrCapture capture;
  for (int k = 0; k < 6; ++k) drawCandidate(0xFF000001);
  std::string text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "[frontend] edge candidate: frame"), 4u) << text;
  for (uint32_t k = 0; k < 300; ++k) drawCandidate(0xFF000100 + k);
  text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "[frontend] edge candidate: frame"), 252u);
  EXPECT_EQ(shader_test::CountOf(text, "[frontend] edge candidate: cap reached (256 lines), no more\n"), 1u);
}

}  // namespace
}  // namespace gpu::renderer
