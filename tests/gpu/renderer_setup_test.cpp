// Renderer set-up: the device choices by table (branches lavapipe never takes), and
// Initialize on the harness's lavapipe device with the validation layer, without a context,
// and on a device without push descriptors (each of the last three in its own process).

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/setup_decisions.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/harness_video_context.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/stderr_capture.h"
#include "video/testing.h"

namespace gpu::renderer {
namespace {

// Checks renderer set-up in two halves. The SetupDecisions tests call helpers with hand-picked
// limits, versions and switch strings, and compare both the choice and its log line. The other
// tests use the process-wide renderer: they record between BeginCommandBuffer and Submit into the
// open slot, drain with SubmitAndWaitIdle, and only then read results, since times are added up
// and slots freed at retirement. Tests that hold the GPU with a host event must set it before
// anything that waits for the held slot. Two tests make Initialize fail and check that the entry
// points then do nothing.
TEST(SetupDecisions, IntelDefaultsKeepWhatIsSet) {
  Options o;
  // The flag, not the value, marks passMerge as chosen, so its 0 has to survive. An untouched
  // Options goes through the same call and comes out with 3.
  o.passMergeSet = true;  // DFMNW_PASS_MERGE=0
  EXPECT_EQ(ApplyIntelDefaults(o),
            "[renderer] passes: merge 0, clear flush rect on, direct cubes on, fused partial resolves on, untiled "
            "area on, barrier level 0 (an Intel integrated GPU; DFMNW_* variables override)\n");
  EXPECT_EQ(o.resolvePushBytes, 116u);
  Options unset;
  ApplyIntelDefaults(unset);
  EXPECT_EQ(unset.passMerge, 3u);
  EXPECT_EQ(unset.untiledArea, 1u);
}

// A given switch beats both other inputs: "1" picks the exponent bits even for driver 13, "0" the
// float value even for driver 18. With no switch, version and driver count together: driver 18
// gets the exponent bits at 1.2 but the float value at 1.1. The bracketed end of the line tells a
// default from a switch.
TEST(SetupDecisions, MultiplyZeroTest) {
  struct Case {
    const char* env;
    uint32_t api;
    uint32_t driver;
    const char* line;
  } cases[] = {
      {nullptr, VK_API_VERSION_1_2, 18, "[renderer] SM3 multiply: zero test on the exponent bits (the default for this driver)\n"},
      {nullptr, VK_API_VERSION_1_3, 13, "[renderer] SM3 multiply: zero test on the float value (the default for this driver)\n"},
      {nullptr, VK_API_VERSION_1_1, 18, "[renderer] SM3 multiply: zero test on the float value (the default for this driver)\n"},
      {"1", VK_API_VERSION_1_3, 13, "[renderer] SM3 multiply: zero test on the exponent bits (DFMNW_XMUL_BITS)\n"},
      {"0", VK_API_VERSION_1_3, 18, "[renderer] SM3 multiply: zero test on the float value (DFMNW_XMUL_BITS)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(XmulLine(ChooseXmulBits(c.env, c.api, c.driver)), c.line);
}

TEST(SetupDecisions, SplitMemory) {
  // The 64-bit type matters: 4096 * kMb is 2^32, which would wrap to 0 in 32 bits.
  constexpr VkDeviceSize kMb = 1 << 20;
  // The bound is inclusive: a 512 MB limit just covers the guest memory with one descriptor, while
  // 256 MB does not.
  EXPECT_FALSE(SplitMemory(nullptr, 512 * kMb));
  EXPECT_TRUE(SplitMemory(nullptr, 256 * kMb));
  // The switch can force a split on a device that has no need of one.
  EXPECT_TRUE(SplitMemory("1", 4096 * kMb));
  // One descriptor can't bind 512 MB there: a switch that says not to split is overridden.
  EXPECT_TRUE(SplitMemory("0", 128 * kMb));
  EXPECT_TRUE(SplitMemory("", 128 * kMb));
  EXPECT_FALSE(SplitMemory("0", 512 * kMb));
  EXPECT_EQ(SplitMemoryIgnoredLine("0", 128 * kMb),
            "[renderer] DFMNW_SPLIT_MEMORY=0 ignored: storage buffers bind up to 128 MB here, less than the 512 MB of "
            "guest memory\n");
  // The notice needs both a "0" and a limit below 512 MB. If either is absent the text is empty,
  // so nothing is logged when the switch was obeyed or not given.
  EXPECT_EQ(SplitMemoryIgnoredLine("0", 512 * kMb), "");
  EXPECT_EQ(SplitMemoryIgnoredLine("1", 128 * kMb), "");
  EXPECT_EQ(SplitMemoryIgnoredLine(nullptr, 128 * kMb), "");
  // The part count follows from the limit: 512 MB / 128 MB = 4.
  EXPECT_EQ(SplitMemoryLine(128 * kMb),
            "[renderer] guest memory bound as 4 parts of 128 MB (storage buffers bind up to 128 MB here)\n");
}

TEST(SetupDecisions, ScalarRegistersClassAndAnisotropy) {
  // The same driver number, 1, gives 2 at API 1.2 and 0 at 1.1, so the version alone can turn the
  // variables off. Driver 13 gets 0 even at 1.3.
  EXPECT_EQ(ScalarRegsDefault(VK_API_VERSION_1_2, 1), 2);
  EXPECT_EQ(ScalarRegsDefault(VK_API_VERSION_1_1, 1), 0);
  EXPECT_EQ(ScalarRegsDefault(VK_API_VERSION_1_3, 13), 0);
  EXPECT_EQ(ScalarRegsLine(2), "[renderer] shader registers: variables in pixel shaders\n");
  EXPECT_EQ(ScalarRegsLine(0), "[renderer] shader registers: array\n");
  // A true first argument wins over the device type: the same discrete GPU is level 1 with it and
  // level 6 without.
  EXPECT_EQ(GpuClassLevel(true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 1u);
  EXPECT_EQ(GpuClassLevel(false, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 6u);
  EXPECT_EQ(GpuClassLevel(false, VK_PHYSICAL_DEVICE_TYPE_CPU), 4u);
  // With false the device's own limit of 16 is disregarded and the result is 1, which means no
  // anisotropic filtering.
  EXPECT_EQ(LargestAnisotropy(false, 16.0f), 1.0f);
  EXPECT_EQ(AutoAnisotropy(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 16u);
  EXPECT_EQ(AutoAnisotropy(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 4u);
  // 4294967295 is what -1 becomes when read as an unsigned 32-bit number, so both spellings must
  // mean the game's own setting.
  EXPECT_EQ(AnisotropyLine(4294967295.0, 16.0f, 4), "[renderer] anisotropic filtering: the game's\n");
  EXPECT_EQ(AnisotropyLine(-1, 16.0f, 4), "[renderer] anisotropic filtering: the game's\n");
  // The request is capped by the device limit: 16 asked for with a limit of 8 gives 8x.
  EXPECT_EQ(AnisotropyLine(16, 8.0f, 4), "[renderer] anisotropic filtering: 8x\n");
  // A request of 0 takes the automatic level in the last argument, here 16, which the limit of 16
  // lets through.
  EXPECT_EQ(AnisotropyLine(0, 16.0f, 16), "[renderer] anisotropic filtering: 16x\n");
}

TEST(SetupDecisions, TimestampPoolAndLines) {
  EXPECT_FALSE(WantTimestampPool(nullptr, false));
  // An explicit "0" beats a true second argument, just as "1" beats a false one above or below it.
  EXPECT_FALSE(WantTimestampPool("0", true));
  EXPECT_TRUE(WantTimestampPool("1", false));
  Options o;
  // Untouched options give empty text, so a plain start logs neither line.
  EXPECT_EQ(BarrierLine(o), "");
  EXPECT_EQ(UntiledAreaLine(o), "");
  o.passBarrierConfigured = 2;
  o.passBarrierAlternates = true;
  o.untiledArea = 2;
  EXPECT_EQ(BarrierLine(o),
            "[renderer] DFMNW_PASS_BARRIER=2: pass ends and 1x resolves leave the vertex stages out of their "
            "barriers (every other [perf] window: DFMNW_PASS_BARRIER_ALT)\n");
  EXPECT_EQ(UntiledAreaLine(o),
            "[renderer] DFMNW_UNTILED_AREA=alt (every other [perf] window): untiled passes load and store their "
            "draws' guest viewport, not the whole target\n");
  EXPECT_EQ(OcclusionLine(false),
            "[renderer] occlusion query pools (256 x 12) couldn't be made: queries report zero samples\n");
}

// Handed to Initialize by the two tests that call it directly instead of going through the
// harness's BringUp.
gpu::RegisterFile g_registers;

// Each message becomes its own non-fatal failure, so one run shows them all. The device tests call
// it last, after their clean-up, so that messages raised by destroying objects count too.
void ExpectNoValidationMessages() {
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

// Gives npos when the line is absent. Since npos is the largest size_t, a missing line would pass
// as "later" in an EXPECT_LT, so callers must rule it out before comparing positions.
size_t At(const std::string& text, const char* line) { return text.find(line); }

using renderer_harness::OnCommandProcessor;

TEST(RendererSetup, ComesUpOnLavapipe) {
  vk_harness::RequireDevice();
  // A fatal failure inside a called function leaves only that function, so the test has to look
  // for it and return by itself. The other device tests do the same.
  if (HasFatalFailure()) return;
  // Has to be in place before BringUp, because the set-up lines are printed during it.
  test_support::StderrCapture capture;
  bool ready = false;
  // The result is carried out and asserted in the test body: an ASSERT inside the lambda would end
  // only the lambda.
  OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  const std::string text = capture.Take();
  const size_t xmul = At(text, "[renderer] SM3 multiply: zero test on the float value (the default for this driver)\n");
  const size_t split =
      At(text, "[renderer] guest memory bound as 4 parts of 128 MB (storage buffers bind up to 128 MB here)\n");
  const size_t occlusion = At(text, "[renderer] occlusion queries counted: 256 per command buffer, 12 command buffers\n");
  const size_t registers = At(text, "[renderer] shader registers: array\n");
  ASSERT_NE(xmul, std::string::npos) << text;
  ASSERT_NE(split, std::string::npos) << text;
  ASSERT_NE(occlusion, std::string::npos) << text;
  ASSERT_NE(registers, std::string::npos) << text;
  // Set-up reports in a fixed order: multiply test, memory split, occlusion pools, shader
  // registers.
  EXPECT_LT(xmul, split);
  EXPECT_LT(split, occlusion);
  EXPECT_LT(occlusion, registers);
  EXPECT_EQ(text.find("push_descriptor"), std::string::npos);
  // The host resets the query pools here, so no slot owes a reset by command.
  for (uint32_t used : TheRenderer().occlusionUsed) EXPECT_EQ(used, 0u);
  EXPECT_NE(TheRenderer().defaultSampler, VK_NULL_HANDLE);
  ExpectNoValidationMessages();
}

// Puts a buffer fill and an image clear into one slot's command buffer and compares the bytes read
// back, so work that was recorded but never executed shows up as wrong contents.
TEST(RendererSetup, WhatASlotRecordsRunsAtItsSubmission) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(renderer_harness::BringUp());
  const VkDevice device = vk_harness::SharedContext().device;
  vk_harness::Buffer filled =
      vk_harness::CreateBuffer(256, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {4, 4, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage image = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
  // The driver decides the size and the usable memory types of an optimally tiled image. Memory
  // has to be bound before any command uses the image.
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(device, image, &needs);
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  ASSERT_EQ(vkAllocateMemory(device, &allocate, nullptr, &memory), VK_SUCCESS);
  vkBindImageMemory(device, image, memory, 0);

  OnCommandProcessor([&] {
    BeginCommandBuffer();
    // Read after the begin, which is what opens the current slot's buffer; a handle taken earlier
    // could belong to another slot.
    VkCommandBuffer open = Slots().open;
    vkCmdFillBuffer(open, filled.buffer, 0, 256, 0x5CE7A710u);
    // The zeroed create info leaves the image in VK_IMAGE_LAYOUT_UNDEFINED, while the clear below
    // names GENERAL, so the transition must be recorded first.
    ImageBarrier(image, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    const VkClearColorValue red{{1.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(open, image, VK_IMAGE_LAYOUT_GENERAL, &red, 1, &range);
    // Makes the fill and the clear visible to transfer reads submitted later on the queue. A
    // global memory barrier covers buffer and image together and leaves the image in GENERAL.
    VkMemoryBarrier done{};
    done.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    done.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    done.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(open, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &done, 0,
                         nullptr, 0, nullptr);
    SubmitAndWaitIdle();
  });
  const std::vector<uint8_t> words = renderer_harness::ReadBuffer(filled.buffer, 256);
  for (size_t i = 0; i < words.size(); i += 4) {
    uint32_t word;
    std::memcpy(&word, &words[i], 4);
    // Stops at the first wrong word instead of reporting up to 64 of them (256 bytes / 4).
    ASSERT_EQ(word, 0x5CE7A710u) << i;
  }
  const std::vector<uint8_t> pixels = renderer_harness::ReadImage(image, 4, 4, 4);
  // Sixteen pixels of four bytes each. In a UNORM format 1.0 is stored as 255 and 0.0 as 0.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i], 255);
    EXPECT_EQ(pixels[i + 1], 0);
    EXPECT_EQ(pixels[i + 3], 255);
  }
  vkDestroyImage(device, image, nullptr);
  vkFreeMemory(device, memory, nullptr);
  vk_harness::DestroyBuffer(filled);
  ExpectNoValidationMessages();
}

// Fills every slot with a submission that can't finish, then begins once more from a second
// thread. That begin comes round to the oldest slot and has to wait until the event is set.
TEST(RendererSetup, ThirteenthBeginWaitsForAHostEventHeldSubmission) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(renderer_harness::BringUp());
  renderer_harness::HostEvent hold;
  Submission& s = Slots();
  uint32_t oldest = 0;
  OnCommandProcessor([&] {
    // Noted before the loop: this is the slot the first begin takes, and the one the begins return
    // to after kFrameSlotCount steps.
    oldest = s.current;
    for (uint32_t i = 0; i < kFrameSlotCount; ++i) {
      BeginCommandBuffer();
      hold.RecordWait(s.open);
      Submit(SubmitSite::Submit);
    }
  });
  // Atomic because the recorder thread writes it while this thread reads it.
  std::atomic<bool> begun{false};
  std::thread recorder([&] {
    BeginCommandBuffer();
    begun = true;
  });
  {
    // The slot's state is shared between threads, so it is read under its mutex, in a scope that
    // releases the lock before the event is set and the recorder goes on.
    std::lock_guard lock(s.slotMutex);
    EXPECT_TRUE(s.slots[oldest].busy);  // so the recorder can't have begun it
  }
  EXPECT_FALSE(begun.load());
  // Must come before the join: the recorder waits for a slot that only this event can free, so
  // joining first would hang.
  hold.Set();
  recorder.join();
  EXPECT_TRUE(begun.load());
  // The recorder left a buffer open. This submits it and waits, which is why recording is false
  // afterwards.
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  EXPECT_FALSE(s.recording);
  ExpectNoValidationMessages();
}

// A context without host query reset: each slot's first begin resets its 256 occlusion
// queries by command, counted through a wrapper of the real entry point (the timestamp
// pool's resets left out).
std::atomic<uint32_t> g_queriesResetByCommand{0};
// The replacement has to be a plain function pointer, so its lambda can't capture. The real entry
// point and the count therefore live in globals.
PFN_vkCmdResetQueryPool g_realCmdResetQueryPool = nullptr;

TEST(RendererCommandResets, EachSlotsFirstBeginResetsItsQueries) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  // Installed before BringUp, since set-up already begins slot 0 and that slot's resets belong to
  // the total.
  renderer_harness::WrapDeviceCommands([](DeviceCommands& commands) {
    g_realCmdResetQueryPool = commands.cmdResetQueryPool;
    commands.cmdResetQueryPool = [](VkCommandBuffer buffer, VkQueryPool pool, uint32_t first, uint32_t count) {
      if (pool != TheRenderer().timestampPool) g_queriesResetByCommand += count;
      g_realCmdResetQueryPool(buffer, pool, first, count);
    };
  });
  bool ready = false;
  OnCommandProcessor([&] {
    // Clearing the context's host reset function is what leaves the renderer only the command to
    // reset its pools with.
    ready = renderer_harness::BringUp([](video::VulkanContext& context) { context.resetQueryPool = nullptr; });
  });
  ASSERT_TRUE(ready);
  // Set-up's own buffer (the placeholder images' clears) was slot 0's first begin.
  EXPECT_EQ(TheRenderer().occlusionUsed[0], 0u);
  // A non-zero count is what the slot's next begin owes as a reset. The other slots haven't begun
  // yet, so they still owe all their queries.
  for (uint32_t i = 1; i < kFrameSlotCount; ++i) EXPECT_EQ(TheRenderer().occlusionUsed[i], kOcclusionQueriesPerSlot);
  OnCommandProcessor([] {
    // Two rounds over the slots: no query is used in the first, so the second must add nothing.
    // With 12 slots of 256 queries the total stays 3072, where a reset at every begin would go
    // well past it.
    for (uint32_t i = 0; i < 2 * kFrameSlotCount; ++i) {
      BeginCommandBuffer();
      Submit(SubmitSite::Submit);
    }
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(g_queriesResetByCommand.load(), kFrameSlotCount * kOcclusionQueriesPerSlot);
  ExpectNoValidationMessages();
}

// DFMNW_GPU_TIMING=1: two timestamps a slot, read back at retirement into the executing time.
TEST(RendererGpuTiming, TimestampsAddUpTheGpusTime) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  bool ready = false;
  OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  ASSERT_NE(TheRenderer().timestampPool, VK_NULL_HANDLE);
  vk_harness::Buffer filled = vk_harness::CreateBuffer(4 << 20, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  const uint64_t before = TheGpuTimes().executingNs.load();
  OnCommandProcessor([&] {
    // Twice the slot count makes the slots come round again, so their timestamp pairs are read
    // back and then reused.
    for (uint32_t i = 0; i < 2 * kFrameSlotCount; ++i) {
      BeginCommandBuffer();
      vkCmdFillBuffer(Slots().open, filled.buffer, 0, VK_WHOLE_SIZE, i);
      Submit(SubmitSite::Submit);
    }
    // Times are added only when a buffer retires, so the total is complete only after the drain.
    SubmitAndWaitIdle();
  });
  EXPECT_GT(TheGpuTimes().executingNs.load(), before);
  vk_harness::DestroyBuffer(filled);
  ExpectNoValidationMessages();
}

// Each stage's pair adds to its kind; the stages lie within the buffers' executing time. The
// untile stage is left open: the buffer's end closes it.
TEST(RendererGpuTiming, StagesAddUpWithinTheExecutingTime) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  bool ready = false;
  OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  ASSERT_TRUE(GpuStampsOn());
  vk_harness::Buffer filled = vk_harness::CreateBuffer(8 << 20, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  // Retires whatever set-up submitted before the two starting totals are read; otherwise its time
  // could land between them and blur the comparison.
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  const uint64_t executing = TheGpuTimes().executingNs.load();
  const GpuStageTotals before = SnapshotGpuStageTimes();
  OnCommandProcessor([&] {
    for (uint32_t i = 0; i < 2 * kFrameSlotCount; ++i) {
      BeginCommandBuffer();
      const int32_t resolve = BeginStage(GpuStage::kResolve);
      vkCmdFillBuffer(Slots().open, filled.buffer, 0, VK_WHOLE_SIZE, i);
      EndStage(resolve);
      EndStage(resolve);  // a second end is ignored
      BeginStage(GpuStage::kUntile);
      vkCmdFillBuffer(Slots().open, filled.buffer, 0, VK_WHOLE_SIZE, i + 1);
      Submit(SubmitSite::Submit);
    }
    SubmitAndWaitIdle();
    // With no open buffer there is nowhere to write a timestamp, so the begin gives -1 instead of
    // a stage to end.
    EXPECT_EQ(BeginStage(GpuStage::kPass), -1) << "nothing is recording";
  });
  const GpuStageTotals after = SnapshotGpuStageTimes();
  uint64_t staged = 0;
  // The totals run for the whole process, so only the growth since the first snapshot belongs to
  // this test.
  for (uint32_t k = 0; k < kGpuStageCount; ++k) staged += after.ns[k] - before.ns[k];
  EXPECT_GT(after.ns[0], before.ns[0]) << "untile";
  EXPECT_GT(after.ns[1], before.ns[1]) << "resolves";
  // The one kPass begin above was turned down, so its total must not move at all.
  EXPECT_EQ(after.ns[2], before.ns[2]) << "no pass ran";
  // At most, not equal: time in a buffer outside any stage counts as executing but belongs to no
  // stage.
  EXPECT_LE(staged, TheGpuTimes().executingNs.load() - executing);
  vk_harness::DestroyBuffer(filled);
  ExpectNoValidationMessages();
}

// The GPU-done thread reads a retired buffer's timestamps without waiting for the buffers
// after it: one held back by a host event doesn't keep the one before it from retiring.
TEST(RendererGpuTiming, AHeldSubmissionDoesntHoldBackTheOneBefore) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  bool ready = false;
  OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  vk_harness::Buffer filled = vk_harness::CreateBuffer(1 << 20, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  renderer_harness::HostEvent hold;
  OnCommandProcessor([&] {
    // Leaves nothing outstanding, so the two submissions below are the only ones. Going down to
    // one then means that the fill retired while the held buffer is still waiting.
    SubmitAndWaitIdle();
    BeginCommandBuffer();
    vkCmdFillBuffer(Slots().open, filled.buffer, 0, VK_WHOLE_SIZE, 1);
    Submit(SubmitSite::Submit);
    BeginCommandBuffer();
    hold.RecordWait(Slots().open);
    Submit(SubmitSite::Submit);
  });
  // The first buffer is a fill of 1 MB; without the fault it retires at once.
  const bool retired = renderer_harness::RetiredDownTo(1);
  // Set whatever the outcome was, and before the drain below, which would otherwise wait for the
  // held buffer forever.
  hold.Set();
  EXPECT_TRUE(retired) << "the first submission retired only after the held one was let go";
  OnCommandProcessor([] { SubmitAndWaitIdle(); });
  vk_harness::DestroyBuffer(filled);
  ExpectNoValidationMessages();
}

// What callers may rely on after a failed Initialize: no call opens a buffer or counts a
// submission, yet RunWhenGpuDone still runs its callback, so work handed to it isn't lost.
void EntryPointsDoNothing() {
  const uint64_t submissions = Slots().submissions;
  SubmitNow();
  SubmitIfIdle();
  SubmitIfDue();
  SubmitAndWaitIdle();
  BeginCommandBuffer();
  EXPECT_FALSE(Slots().recording);
  bool ran = false;
  RunWhenGpuDone([&] { ran = true; });
  EXPECT_TRUE(ran);  // at once, as without a device
  EXPECT_EQ(Slots().submissions, submissions);
}

TEST(RendererNoContext, ReturnsFalseSilently) {
  test_support::StderrCapture capture;
  EXPECT_FALSE(Initialize(g_registers));
  EntryPointsDoNothing();
  // Taken after the entry points have run, so the silence covers them as well as Initialize.
  EXPECT_EQ(capture.Take(), "");
}

TEST(RendererNoPush, SaysSoAndStaysOff) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  // The refusal below depends on the device lacking push descriptors, so the test stops here if
  // the harness made one that has them.
  ASSERT_FALSE(vk_harness::SharedContext().pushDescriptors);
  // Gives Initialize a context by hand. Without one it would fail earlier and silently, as in the
  // test above, and never reach the extension check.
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  test_support::StderrCapture capture;
  EXPECT_FALSE(Initialize(g_registers));
  EXPECT_NE(capture.Take().find("[renderer] VK_KHR_push_descriptor is missing; rendering disabled\n"),
            std::string::npos);
  EXPECT_FALSE(RendererOn());
  EntryPointsDoNothing();
  ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
