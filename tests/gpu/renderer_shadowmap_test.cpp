// Shadow-map diagnostics: the tile walk and its line on the host; on lavapipe, with the
// renderer's clock in the test's hands, which resolves are copied and what the analysis
// thread prints once the frame end sees the copy's submission completed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/background_threads.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/shadow_map.h"
#include "gpu/renderer/tiling.h"
#include "tests/gpu/shadow_fixture.h"

namespace gpu::renderer {
namespace {

// Stores the word byte by byte, so the result doesn't depend on the host's byte order. The offset
// isn't checked: the caller keeps at + 3 inside the vector.
void PutBigEndian(std::vector<uint8_t>& bytes, uint64_t at, uint32_t word) {
  bytes[at] = static_cast<uint8_t>(word >> 24);
  bytes[at + 1] = static_cast<uint8_t>(word >> 16);
  bytes[at + 2] = static_cast<uint8_t>(word >> 8);
  bytes[at + 3] = static_cast<uint8_t>(word);
}

constexpr uint32_t kBase = 0x01000000;
constexpr uint32_t kMapBytes = 1600 * 1600 * 4;

// The job borrows the vector's bytes, so the copy has to outlive it. The address is the guest
// address of the copy's first byte and may lie past kBase, which is how a copy that starts late is
// described. x1 and y1 are exclusive.
ShadowMapJob Job(const std::vector<uint8_t>& copy, uint32_t address, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  ShadowMapJob job;
  job.mapped = copy.data();
  job.address = address;
  job.size = static_cast<uint32_t>(copy.size());
  job.destBase = kBase;
  job.destPitch = 1600;
  job.destFormat = 22;
  job.sourceBase = 40;
  job.x0 = x0;
  job.y0 = y0;
  job.x1 = x1;
  job.y1 = y1;
  return job;
}

// A tile is 32x32 texels, or 4096 bytes, so the whole map is 50 * 50 = 2500 tiles. Tiles count by
// the rectangle alone: a copy ten tiles short still gives 2500, but 10 * 1024 = 10240 texels move
// to outside. The rectangle from 16 to 80 touches three tiles each way, one whole and eight
// partial.
TEST(ShadowMapRules, TheTileWalkCountsTexelsAtTheLimitsAndWordsOutsideTheCopy) {
  struct Case {
    const char* what;
    uint32_t copyStart;  // bytes past the destination base
    uint32_t copyBytes;
    int32_t x0, y0, x1, y1;
    uint64_t wholeTiles, partialTiles, texels, zero, far, outside;
  };
  // Words: far in the left half of the map (x < 800), zero in the right half, through the
  // tiled address of each texel.
  const Case cases[] = {
      {"the whole map: 2,500 whole tiles", 0, kMapBytes, 0, 0, 1600, 1600, 2500, 0, 2560000, 1280000, 1280000, 0},
      {"a copy ten tiles short", 0, kMapBytes - 10 * 4096, 0, 0, 1600, 1600, 2500, 0, 2549760, 1269760, 1280000,
       10240},
      {"a copy starting one tile late", 4096, kMapBytes - 4096, 0, 0, 1600, 1600, 2500, 0, 2558976, 1280000, 1278976,
       1024},
      {"partial tiles on both sides of the halves", 0, kMapBytes, 784, 16, 816, 48, 0, 4, 1024, 512, 512, 0},
      {"one whole tile among partial ones", 0, kMapBytes, 16, 16, 80, 80, 1, 8, 4096, 0, 4096, 0},
  };
  std::vector<uint8_t> map(kMapBytes);
  // The right half's word has depth 0 but a low byte of FF. It must still count as zero, so the
  // count has to look at the upper 24 bits only.
  for (uint32_t y = 0; y < 1600; ++y)
    for (uint32_t x = 0; x < 1600; ++x) PutBigEndian(map, Tiled2D(x, y, 1600, 2), x < 800 ? 0xFFFFFF00u : 0x000000FFu);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> copy(map.begin() + c.copyStart, map.begin() + c.copyStart + c.copyBytes);
    // The start offset is added to the address as well as to the slice. Without it each word would
    // be looked up in the wrong place, and the missing first tile would not be reported as
    // outside.
    const ShadowMapCounts n = CountShadowMap(Job(copy, kBase + c.copyStart, c.x0, c.y0, c.x1, c.y1));
    EXPECT_EQ(n.wholeTiles, c.wholeTiles);
    EXPECT_EQ(n.partialTiles, c.partialTiles);
    EXPECT_EQ(n.texels, c.texels);
    EXPECT_EQ(n.zero, c.zero);
    EXPECT_EQ(n.far, c.far);
    EXPECT_EQ(n.outside, c.outside);
  }
}

TEST(ShadowMapRules, TheLineGivesSharesToTwoDecimalsAndTheOutsideSuffix) {
  // The line is made from the job's fields and the counts handed in; the 16 bytes only give the
  // job something to point at.
  std::vector<uint8_t> copy(16);
  ShadowMapJob job = Job(copy, kBase, 0, 0, 1600, 1600);
  job.frame = 312;
  job.seconds = 5.34;
  EXPECT_EQ(ShadowMapLine(job, {2560000, 0, 2560000, 0, 2500, 0}),
            "[shadowmap] frame 312 (5.3 s): depth resolve b40 p1600 fmt 22 rect (0,0)-(1600,1600) -> 01000000: "
            "2560000 texels, zero 0.00%, far 100.00%\n");
  // The shares are of the texels that were read, not of the 7 outside: 1 of 3 is 33.33% and 2 of 3
  // is 66.67%.
  EXPECT_EQ(ShadowMapLine(job, {3, 1, 2, 7, 0, 0}),
            "[shadowmap] frame 312 (5.3 s): depth resolve b40 p1600 fmt 22 rect (0,0)-(1600,1600) -> 01000000: "
            "3 texels, zero 33.33%, far 66.67% (7 texels outside the copy)\n");
  // With no texel read there is nothing to divide by, and both shares must come out as 0.00%.
  EXPECT_EQ(ShadowMapLine(job, {0, 0, 0, 9, 0, 0}),
            "[shadowmap] frame 312 (5.3 s): depth resolve b40 p1600 fmt 22 rect (0,0)-(1600,1600) -> 01000000: "
            "0 texels, zero 0.00%, far 0.00% (9 texels outside the copy)\n");
}

TEST(ShadowMapRules, TheReadbackTakesCachedCoherentThenCoherentThenTheFirstAllowedType) {
  constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  constexpr VkMemoryPropertyFlags coherent = visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkMemoryPropertyFlags cached = coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  VkPhysicalDeviceMemoryProperties memory{};
  memory.memoryTypeCount = 4;
  // The order is deliberate: the coherent type comes before the cached coherent one, so a search
  // that took the first coherent type would fail the 0xF case.
  const VkMemoryPropertyFlags types[4] = {local, coherent, cached, visible | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
  for (uint32_t i = 0; i < 4; ++i) memory.memoryTypes[i].propertyFlags = types[i];
  struct Case {
    const char* what;
    uint32_t allowed;
    int32_t type;
  };
  const Case cases[] = {
      {"every type allowed: the cached coherent one", 0xF, 2},
      {"no cached coherent one: the coherent one", 0xB, 1},
      {"only a non-coherent visible one: the first allowed", 0x9, -1},
      {"the first allowed is visible but not coherent", 0x8, 3},
      {"only device memory: none", 0x1, -1},
  };
  // Without an allowed coherent type the choice is the lowest allowed bit, and it only stands if
  // that type is host-visible. 0x9 allows types 0 and 3; type 0 is device-local, so the answer is
  // -1. 0x8 allows type 3 alone and gives 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseReadbackMemoryType(c.allowed, memory), c.type);
  }
}

// The renderer's clock and the analysis thread's start, both the test's.
std::atomic<int64_t> g_now{0};
int64_t TestClock() { return g_now.load(); }
uint32_t g_threadsStarted = 0;
// Runs the body on a real thread but joins it before returning. What the analysis prints and the
// state it leaves are therefore complete when the frame end returns, and the tests need no waiting
// of their own.
bool JoinedStart(ThreadBody body, std::string*) {
  ++g_threadsStarted;
  std::thread(body).join();
  return true;
}

constexpr uint32_t kDepthBase = 40;  // 100 rows of 20 tiles: 1600 x 1600
constexpr uint32_t kDest = 0x02000000;
// The test clock counts in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

TEST(ShadowMapCopies, OneCopyEveryFiveSecondsAnalysedOnceItsSubmissionCompleted) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  SetClockForTesting(TestClock);
  SetDetachedStarterForTesting(JoinedStart);
  EdramTarget* target = shadow_fixture::ClearedDepthTarget(kDepthBase, 0xFFFFFF00u);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->hostHeight, 1600u);
  shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, 1600, 1600);
  // The destination starts as zeros, which would be counted as zero depth, so the 100% far in the
  // log can only come from what the resolve wrote.
  std::memset(surface_fixture::Guest() + kDest, 0, kMapBytes);

  g_now = 9 * kSecond;
  // Seconds in the log are measured from this first frame end: start at 9 s, copy at 10 s, hence
  // the "1.0 s" expected below.
  renderer_harness::OnCommandProcessor([] { ShadowMapFrameEnd(1); });  // the first frame end: the start
  g_now = 10 * kSecond;
  shadow_fixture::RunResolve();
  // State 1 means a copy is waiting to be analysed and 0 means idle. The submission number
  // identifies the copy, so an unchanged number later on shows that no second one was recorded.
  EXPECT_EQ(ShadowMapCopyState().load(), 1);
  const uint64_t copiedIn = TheShadowMap().submission;
  g_now = 12 * kSecond;
  shadow_fixture::RunResolve();
  EXPECT_EQ(TheShadowMap().submission, copiedIn) << "a second copy within 5 s";

  testing::internal::CaptureStderr();
  // The copy's submission has completed by now, so this frame end hands it to the thread, and the
  // joined start makes the line available at once.
  renderer_harness::OnCommandProcessor([] { ShadowMapFrameEnd(2); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_threadsStarted, 1u);
  EXPECT_EQ(ShadowMapCopyState().load(), 0);
  EXPECT_EQ(log,
            "[shadowmap] frame 0 (1.0 s): depth resolve b40 p1600 fmt 22 rect (0,0)-(1600,1600) -> 02000000: 2560000 "
            "texels, zero 0.00%, far 100.00%\n");

  // Idle again, but within 5 s of the copy: nothing; past them, the next one is copied.
  g_now = 14 * kSecond;
  shadow_fixture::RunResolve();
  EXPECT_EQ(ShadowMapCopyState().load(), 0);
  // The copy was made at 10 s. At 14 s it is too early even though the state is idle; one
  // nanosecond past 15 s is clearly beyond the five seconds.
  g_now = 15 * kSecond + 1;
  shadow_fixture::RunResolve();
  EXPECT_EQ(ShadowMapCopyState().load(), 1);
  EXPECT_GT(TheShadowMap().submission, copiedIn);
  renderer_harness::OnCommandProcessor([] { ShadowMapFrameEnd(3); });
  EXPECT_EQ(g_threadsStarted, 2u);

  // Both hooks are global, so they are taken out again or later tests would run on this test's
  // clock and starter.
  SetDetachedStarterForTesting(nullptr);
  SetClockForTesting(nullptr);
  surface_fixture::ExpectNoValidationMessages();
}

// A copy recorded into a buffer that hasn't been submitted yet isn't analysed.
TEST(ShadowMapCopies, ACopyStillRecordingWaitsForALaterFrameEnd) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  SetClockForTesting(TestClock);
  SetDetachedStarterForTesting(JoinedStart);
  // Cleared to 0 where the other tests use the far word, so the log line expected here can't be
  // mistaken for the analysis of an earlier copy.
  shadow_fixture::ClearedDepthTarget(kDepthBase, 0x00000000u);
  shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, 1600, 1600);
  // Far enough past the times used above that the five-second spacing can't hold this copy back.
  g_now = 100 * kSecond;
  const uint32_t started = g_threadsStarted;
  testing::internal::CaptureStderr();
  // Recording, resolve and frame end share one call, with no submit between them. Reading the
  // buffer now would give bytes the GPU hasn't written yet, so the frame end must leave the state
  // at 1.
  renderer_harness::OnCommandProcessor([] {
    BeginCommandBuffer();
    Resolve();
    ShadowMapFrameEnd(4);  // the copy's buffer is still open
  });
  EXPECT_EQ(g_threadsStarted, started);
  EXPECT_EQ(ShadowMapCopyState().load(), 1);
  renderer_harness::OnCommandProcessor([] {
    SubmitAndWaitIdle();
    ShadowMapFrameEnd(5);
  });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_threadsStarted, started + 1);
  EXPECT_NE(log.find("2560000 texels, zero 100.00%, far 0.00%\n"), std::string::npos) << log;
  SetDetachedStarterForTesting(nullptr);
  SetClockForTesting(nullptr);
  surface_fixture::ExpectNoValidationMessages();
}

// Follows the starter's contract for a failure: false, with the reason in the string. The body is
// never run.
bool RefusedStart(ThreadBody, std::string* error) {
  *error = "Resource temporarily unavailable";
  return false;
}

// An analysis thread the system refuses is said with its reason; the copy state goes back to
// idle, so the next copy (5 s on) is made and analysed.
TEST(ShadowMapCopies, ARefusedAnalysisThreadIsSaidAndALaterCopyTakesItsPlace) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  SetClockForTesting(TestClock);
  shadow_fixture::ClearedDepthTarget(kDepthBase, 0xFFFFFF00u);
  shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, 1600, 1600);
  g_now = 200 * kSecond;
  renderer_harness::OnCommandProcessor([] { ShadowMapFrameEnd(5); });  // the start, when this runs alone
  shadow_fixture::RunResolve();
  ASSERT_EQ(ShadowMapCopyState().load(), 1);
  SetDetachedStarterForTesting(RefusedStart);
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([] {
    // Two frame ends follow the one copy, and the log is compared as a whole: the refusal is
    // printed once and the second frame end doesn't try the same copy again.
    ShadowMapFrameEnd(6);
    ShadowMapFrameEnd(7);
  });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[renderer] dfmnw-shadowmap couldn't be started (Resource temporarily unavailable): a later copy is "
            "analysed\n");
  EXPECT_EQ(ShadowMapCopyState().load(), 0);

  SetDetachedStarterForTesting(JoinedStart);
  const uint32_t started = g_threadsStarted;
  // The refused copy still counts for the spacing. It was made at 200 s, so 203 s is too early
  // although the state is idle, and 206 s is late enough.
  g_now = 203 * kSecond;
  shadow_fixture::RunResolve();
  EXPECT_EQ(ShadowMapCopyState().load(), 0) << "within 5 s of the unread copy";
  g_now = 206 * kSecond;
  shadow_fixture::RunResolve();
  EXPECT_EQ(ShadowMapCopyState().load(), 1);
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([] { ShadowMapFrameEnd(8); });
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_threadsStarted, started + 1);
  EXPECT_NE(log.find("2560000 texels, zero 0.00%, far 100.00%\n"), std::string::npos) << log;
  SetDetachedStarterForTesting(nullptr);
  SetClockForTesting(nullptr);
  surface_fixture::ExpectNoValidationMessages();
}

// A readback the device can't make turns the diagnostics off for the run, with its line once.
PFN_vkCreateBuffer g_createBuffer = nullptr;
// Only a buffer with the readback's exact size and usage is refused; all other buffers go to the
// real function, so the renderer itself still comes up.
VkResult RefuseTheReadback(VkDevice device, const VkBufferCreateInfo* info, const VkAllocationCallbacks* callbacks,
                           VkBuffer* buffer) {
  if (info->size == kMapBytes && info->usage == VK_BUFFER_USAGE_TRANSFER_DST_BIT)
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return g_createBuffer(device, info, callbacks, buffer);
}

TEST(ShadowMapNoReadback, ARefusedBufferTurnsTheDiagnosticsOff) {
  // The wrapper has to be installed before the renderer is brought up, and the real function saved
  // before its slot is overwritten, since the replacement calls it.
  renderer_harness::WrapDeviceCommands([](DeviceCommands& commands) {
    g_createBuffer = commands.createBuffer;
    commands.createBuffer = RefuseTheReadback;
  });
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  SetClockForTesting(TestClock);
  shadow_fixture::ClearedDepthTarget(kDepthBase, 0xFFFFFF00u);
  shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, 1600, 1600);
  testing::internal::CaptureStderr();
  // The resolves are ten seconds apart, so the spacing can't be what stops the second one. The
  // line appears once in the whole log because the first failure turns copying off for good.
  for (int64_t at : {10 * kSecond, 20 * kSecond}) {
    g_now = at;
    shadow_fixture::RunResolve();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[shadowmap] no host-visible buffer for the copy (10240000 bytes): off\n");
  EXPECT_TRUE(TheShadowMap().off);
  EXPECT_EQ(TheShadowMap().buffer, VK_NULL_HANDLE);
  EXPECT_EQ(ShadowMapCopyState().load(), 0);
  SetClockForTesting(nullptr);
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
