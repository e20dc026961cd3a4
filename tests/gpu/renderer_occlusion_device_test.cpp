// Counted draws on the harness's lavapipe device with the validation layer: a Z-pass-done
// bracket around a real draw stores the samples that passed, scaled back to the guest's sample
// count, and a draw reaching past its viewport is counted only inside it.

#include <gtest/gtest.h>

#include <byteswap.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t XY(uint32_t x, uint32_t y) { return (x & 0x7FFF) | (y & 0x7FFF) << 16; }

constexpr const char* kVertexShader =
    "exec_end a\nclause a\nvfetch r1, r0.x, vf0 fmt=38 stride=4\nmov o62, r1\nmov o0, r1\n";
constexpr const char* kPixelShader = "exec_end a\nclause a\nmov o0, c0\n";
constexpr uint32_t kTriangles = 4 | 2u << 6 | 6u << 16;  // a triangle list of 6 auto indices
constexpr uint32_t kVertices = 0x00F00000;

uint32_t* Regs() { return renderer_harness::Registers().values; }

// The readback commands at the ends of command buffers while `g_logging` is set, a letter each:
// E the buffer's last timestamp, Q a copy of timestamps, O a copy of occlusion results, H a
// barrier to the host.
bool g_logging = false;
std::string g_readbackLog;
DeviceCommands g_real;

bool OcclusionPool(VkQueryPool pool) {
  for (VkQueryPool p : TheRenderer().occlusionPools)
    if (p == pool) return true;
  return false;
}

void LogReadbackCommands(DeviceCommands& c) {
  g_real = c;
  c.cmdWriteTimestamp = [](VkCommandBuffer b, VkPipelineStageFlagBits stage, VkQueryPool pool, uint32_t query) {
    if (g_logging && pool == TheRenderer().timestampPool && query % 2 == 1) g_readbackLog += 'E';
    g_real.cmdWriteTimestamp(b, stage, pool, query);
  };
  c.cmdCopyQueryPoolResults = [](VkCommandBuffer b, VkQueryPool pool, uint32_t first, uint32_t count, VkBuffer to,
                                 VkDeviceSize offset, VkDeviceSize stride, VkQueryResultFlags flags) {
    if (g_logging) g_readbackLog += OcclusionPool(pool) ? 'O' : 'Q';
    g_real.cmdCopyQueryPoolResults(b, pool, first, count, to, offset, stride, flags);
  };
  c.cmdPipelineBarrier = [](VkCommandBuffer b, VkPipelineStageFlags from, VkPipelineStageFlags to,
                            VkDependencyFlags flags, uint32_t memoryCount, const VkMemoryBarrier* memory,
                            uint32_t bufferCount, const VkBufferMemoryBarrier* buffers, uint32_t imageCount,
                            const VkImageMemoryBarrier* images) {
    if (g_logging && (to & VK_PIPELINE_STAGE_HOST_BIT) != 0) g_readbackLog += 'H';
    g_real.cmdPipelineBarrier(b, from, to, flags, memoryCount, memory, bufferCount, buffers, imageCount, images);
  };
}

class CountedDraws : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    renderer_harness::WrapDeviceCommands(LogReadbackCommands);
    guard::Init();
    platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  }
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    bool ready = false;
    {
      test_support::StderrCapture quiet;
      OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
    }
    ASSERT_TRUE(ready);
    ASSERT_TRUE(TheRenderer().occlusionQueries) << "lavapipe offers precise occlusion queries";
    uint32_t* v = Regs();
    std::memset(v, 0, sizeof(uint32_t) * 0x4000);
    v[0x2208] = 4;
    v[0x2000] = 1280;
    v[0x2104] = 0xF;
    v[0x2201] = 0x00010001;
    v[0x2081] = 0x80000000u;
    v[0x2082] = XY(1280, 720);
    v[0x200F] = XY(8192, 8192);
    Viewport(640, 640);
    v[0x2113] = F(1);
    v[0x2302] = 1;
    for (const auto& [type, text] : {std::pair{0u, kVertexShader}, std::pair{1u, kPixelShader}}) {
      std::vector<uint32_t> words = shader_test::Assemble(text);
      for (uint32_t& w : words) w = bswap_32(w);
      OnCommandProcessor([&] { LoadShader(type, words.data(), static_cast<uint32_t>(words.size())); });
    }
  }
  void TearDown() override {
    OnCommandProcessor([] { SubmitAndWaitIdle(); });
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
  }
  static void Viewport(float xScale, float xOffset) {
    uint32_t* v = Regs();
    v[0x2206] = 0x3F;
    v[0x210F] = F(xScale);
    v[0x2110] = F(xOffset);
    v[0x2111] = F(-360);
    v[0x2112] = F(360);
  }
  // Two triangles over x0..x1, y0..y1 of the viewport's clip space, big-endian in guest memory.
  static void Quad(float x0, float y0, float x1, float y1) {
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    uint8_t* p = SharedMemory().physicalHost + kVertices;
    for (int k = 0; k < 6; ++k) {
      const float xyzw[4] = {corners[k][0], corners[k][1], 0.5f, 1.0f};
      for (int c = 0; c < 4; ++c) {
        const uint32_t big = bswap_32(std::bit_cast<uint32_t>(xyzw[c]));
        std::memcpy(p + 16 * k + 4 * c, &big, 4);
      }
    }
    Regs()[0x4800] = kVertices | 3u;
    Regs()[0x4801] = 96u | 2u;
  }
  // One bracket at `block` around the draw; the count stored once the GPU is done.
  static uint32_t Bracket(uint32_t block) {
    uint8_t* b = SharedMemory().physicalHost + block;
    std::memset(b, 0xAA, 32);
    OnCommandProcessor([&] {
      EXPECT_FALSE(ReportZpd(block + 0x20));
      Draw(kTriangles, 0, 0);
      EXPECT_TRUE(ReportZpd(block));
      SubmitAndWaitIdle();
    });
    uint32_t count = 0;
    std::memcpy(&count, b, 4);
    EXPECT_EQ(std::memcmp(b, b + 0x10, 4), 0);
    return count;
  }
};

// Pixel x of the 1280-wide viewport as clip space, and y of the 720-high one.
float X(float px) { return (px - 640) / 640; }
float Y(float py) { return (360 - py) / 360; }

TEST_F(CountedDraws, ABracketCountsTheSamplesOfItsDrawAtTheGuestsSampleCount) {
  Quad(X(100), Y(100), X(200), Y(200));
  EXPECT_EQ(Bracket(0x00F10000), 10000u);
  Regs()[0x2000] = 1280 | 2u << 16;  // a 4-sample surface
  EXPECT_EQ(Bracket(0x00F10040), 40000u);
  EXPECT_EQ(Occlusion().counters.notClamped, 0u);
}

TEST_F(CountedDraws, ADrawPastItsViewportIsCountedInsideItOnly) {
  Viewport(320, 320);  // guest pixels 0..640 across
  // Clip x 0.5..1.5 of that viewport: pixels 480..800, of which 480..640 lie inside it.
  Quad(0.5f, Y(100), 1.5f, Y(200));
  EXPECT_EQ(Bracket(0x00F10080), 160u * 100u);
}

// Some drivers (lavapipe) answer a results read only once the whole queue is idle: the bracket's
// buffer must retire, its count stored, while a later buffer still waits on a host event.
TEST_F(CountedDraws, AHeldLaterSubmissionDoesntHoldBackTheBracketBefore) {
  Quad(X(100), Y(100), X(200), Y(200));
  const uint32_t block = 0x00F100C0;
  uint8_t* b = SharedMemory().physicalHost + block;
  std::memset(b, 0xAA, 32);
  renderer_harness::HostEvent hold;
  OnCommandProcessor([&] {
    SubmitAndWaitIdle();
    EXPECT_FALSE(ReportZpd(block + 0x20));
    Draw(kTriangles, 0, 0);
    EXPECT_TRUE(ReportZpd(block));
    Submit(SubmitSite::Submit);
    BeginCommandBuffer();
    hold.RecordWait(Slots().open);
    Submit(SubmitSite::Submit);
  });
  // Without the fault the bracket's buffer retires at once.
  const bool retired = renderer_harness::RetiredDownTo(1);
  uint32_t count = 0;
  std::memcpy(&count, b, 4);
  hold.Set();
  OnCommandProcessor([] { SubmitAndWaitIdle(); });  // before the event goes
  EXPECT_TRUE(retired) << "the bracket's submission retired only after the held one was let go";
  EXPECT_EQ(count, 10000u) << "stored with its retirement";
  EXPECT_EQ(std::memcmp(b, b + 0x10, 4), 0);
}

// A software device (lavapipe) waits for all earlier work at every barrier: the copies of a
// buffer's occlusion results and timestamps share one barrier to the host, and with timestamps
// on (the _gpu_timing entry) the occlusion copy comes after the buffer's last stamp, out of its
// executing time.
TEST_F(CountedDraws, ABuffersReadbackCopiesShareOneBarrierAfterItsLastStamp) {
  Quad(X(100), Y(100), X(200), Y(200));
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  g_readbackLog.clear();
  g_logging = true;
  const uint32_t count = Bracket(0x00F10100);
  g_logging = false;
  EXPECT_EQ(count, 10000u);
  // The buffer's own pair and its stages' pairs are one copy each.
  std::string log = g_readbackLog;
  log.erase(std::unique(log.begin(), log.end()), log.end());
  const std::string expected = GpuStampsOn() ? "EQOH" : "OH";
  EXPECT_EQ(log, expected) << g_readbackLog << ": E last stamp, Q timestamps' copy, O occlusion copy, H barrier to the host";
}

}  // namespace
}  // namespace gpu::renderer
