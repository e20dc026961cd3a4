// Scaled-resolve memory on lavapipe at 2x, GPU time from timestamps against plain GPU copies in
// the same run: a resolve of 1280x720 (a 2560x1440 host image) with pool writes in the variant
// the renderer uses on this device (the main row; the other variant beside it), against
// vkCmdCopyImageToBuffer of the host image (goal: at most 8x),
// and the same source averaged to 1x guest words against the same copy (goal: at most 7x);
// FillFreshSlots of 4,096 pages against vkCmdCopyBuffer of the same 64 MB (goal: at most 3x);
// the capture's untile of a 2560x1440 front image from the pool against vkCmdCopyBuffer of the
// pool bytes it reads (goal: at most 4x). Medians of 15 rounds.
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/gpu/gpu_timestamps.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untile.h"
#include "tests/gpu/surface_fixture.h"

namespace {

using namespace gpu::renderer;
constexpr uint32_t kDest = 0x03000000, kVertices = 0x03F00000, kFillPages = 0x05000000 >> 12;
constexpr uint32_t kHostWidth = 2560, kHostHeight = 1440;

PFN_vkCmdCopyImageToBuffer g_copyImageToBuffer;
PFN_vkCmdCopyBuffer g_copyBuffer;

}  // namespace

int main() {
  setenv("DFMNW_RENDER_SCALE", "2", 1);
  RendererOptions().scaledWanted = false;  // DFMNW_SCALED_WANTED=0: every resolve writes its scaled copy
  setenv("DFMNW_SCALED_MB", "64", 1);     // 4,096 slots of 16 KB
  if (!gpu_timestamps::BringUpRenderer()) return 1;
  gpu_timestamps::LoadEntry(g_copyImageToBuffer, "vkCmdCopyImageToBuffer");
  gpu_timestamps::LoadEntry(g_copyBuffer, "vkCmdCopyBuffer");
  gpu_timestamps::Timer timer(15);

  // The resolve, each variant, against a copy of the host image.
  gpu_timestamps::ResolveRegisters(kDest, kVertices);
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    target = GetEdramTarget(0, 0, false, 1280);
    Resolve();  // sets the memory up and takes the slots
    SubmitAndWaitIdle();
  });
  const ScaledMemoryState& m = TheScaledMemory();
  if (!m.enabled) {
    std::fprintf(stderr, "no scaled-resolve memory\n");
    return 1;
  }
  const uint64_t bytes64 = uint64_t{64} << 20;
  vk_harness::Buffer copy = vk_harness::CreateBuffer(bytes64, VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  // The variant the renderer chose for this device (CoalescedWritesOn) is the main row; the
  // other is measured beside it for comparison.
  ResolvePipelines& pipelines = TheResolvePipelines();
  const bool chosen = pipelines.coalescedWrites;
  const double chosenMs = timer.Ms([] { Resolve(); });
  pipelines.coalescedWrites = !chosen;
  const double otherMs = timer.Ms([] { Resolve(); });
  pipelines.coalescedWrites = chosen;
  const double imageCopyMs = timer.Ms([&] {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kHostWidth, kHostHeight, 1};
    g_copyImageToBuffer(Slots().open, target->image.image, VK_IMAGE_LAYOUT_GENERAL, copy.buffer, 1, &region);
  });
  const char* chosenName = chosen ? "coalesced" : "per-thread";
  const char* otherName = chosen ? "per-thread" : "coalesced";
  std::printf("the renderer uses the %s variant on this device\n", chosenName);
  const std::string chosenRow = std::string("2x resolve 1280x720, ") + chosenName + " (the renderer's)";
  const std::string otherRow = std::string("  beside it: ") + otherName + " pool writes";
  gpu_timestamps::Line(chosenRow.c_str(), chosenMs, "vkCmdCopyImageToBuffer 2560x1440", imageCopyMs, 8);
  gpu_timestamps::Line(otherRow.c_str(), otherMs, "vkCmdCopyImageToBuffer 2560x1440", imageCopyMs, 8);
  std::printf("the %s variant takes %.2fx the time of the renderer's\n", otherName, otherMs / chosenMs);
  // The same source averaged to 1x guest words: with the wanted table kept, nothing wants the
  // destination, so the resolve writes no scaled copy.
  RendererOptions().scaledWanted = true;
  const uint64_t scaledBytes = TheResolveCounters().scaledHostBytes;
  const double averagedMs = timer.Ms([] { Resolve(); });
  RendererOptions().scaledWanted = false;
  if (TheResolveCounters().scaledHostBytes != scaledBytes) {
    std::fprintf(stderr, "the averaged resolve wrote scaled copies\n");
    return 1;
  }
  gpu_timestamps::Line("2x resolve 1280x720 averaged to 1x words", averagedMs, "vkCmdCopyImageToBuffer 2560x1440",
                       imageCopyMs, 7);

  // The capture's untile from the pool against a copy of the pool bytes it reads.
  surface_fixture::StorageImage front = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, kHostWidth,
                                                                          kHostHeight);
  const uint64_t frontPoolBytes = uint64_t{920} * m.slotWords * 4;  // the 920 pages of 1280x720 (23 tile rows)
  const double captureMs = timer.Ms([&] {
    FrontUntilePush push;
    push.base = kDest;
    push.pitch = 1280;
    push.tiled = 1;
    push.endian = 2;
    push.format = 6;
    push.swizzle = 0x688;
    push.width = kHostWidth;
    push.height = kHostHeight;
    push.sx = push.sy = 2;
    push.slotWords = m.slotWords;
    push.scaled = 1;
    PushedSet set;
    set.GuestMemory();
    set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, front.view);
    set.Buffer(2, m.bound.pool);
    set.Buffer(3, m.bound.table);
    Dispatch(TheUntilePipelines().front, set, &push, sizeof push, FrontUntileGroupsX(kHostWidth),
             FrontUntileGroupsY(kHostHeight));
  });
  const double poolCopyMs = timer.Ms([&] {
    const VkBufferCopy region{0, 0, frontPoolBytes};
    g_copyBuffer(Slots().open, m.pool, copy.buffer, 1, &region);
  });
  gpu_timestamps::Line("capture 2560x1440 from the pool", captureMs, "vkCmdCopyBuffer of its 14.7 MB of pool", poolCopyMs, 4);

  // FillFreshSlots of 4,096 pages against a copy of the same 64 MB.
  std::vector<FreshSlot> fresh;
  for (uint32_t i = 0; i < kFillBatchPages; ++i) fresh.push_back({kFillPages + i, i});
  const double fillMs = timer.Ms([&] { FillFreshSlots(fresh); });
  vk_harness::Buffer source = vk_harness::CreateBuffer(bytes64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  const double copyMs = timer.Ms([&] {
    const VkBufferCopy region{0, 0, bytes64};
    g_copyBuffer(Slots().open, source.buffer, copy.buffer, 1, &region);
  });
  gpu_timestamps::Line("FillFreshSlots of 4096 pages at 2x", fillMs, "vkCmdCopyBuffer of 64 MB", copyMs, 3);
  surface_fixture::DestroyStorageImage(front);
  vk_harness::DestroyBuffer(source);
  vk_harness::DestroyBuffer(copy);
  return 0;
}
