// Scaled-resolve memory on lavapipe at 2x, GPU time from timestamps against plain GPU copies in
// the same run: a resolve of 1280x720 (a 2560x1440 host image) with pool writes, coalesced and
// per-thread, against vkCmdCopyImageToBuffer of the host image (goal: the better at most 8x);
// FillFreshSlots of 4,096 pages against vkCmdCopyBuffer of the same 64 MB (goal: at most 3x);
// the capture's untile of a 2560x1440 front image from the pool against vkCmdCopyBuffer of the
// pool bytes it reads (goal: at most 4x). Medians of 15 rounds.
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untile.h"
#include "tests/gpu/surface_fixture.h"

namespace {

using namespace gpu::renderer;
constexpr int kRounds = 15;
constexpr uint32_t kDest = 0x03000000, kVertices = 0x03F00000, kFillPages = 0x05000000 >> 12;
constexpr uint32_t kHostWidth = 2560, kHostHeight = 1440;

VkQueryPool g_pool = VK_NULL_HANDLE;
PFN_vkCmdResetQueryPool g_reset;
PFN_vkCmdWriteTimestamp g_timestamp;
PFN_vkCmdCopyImageToBuffer g_copyImageToBuffer;
PFN_vkCmdCopyBuffer g_copyBuffer;

template <typename F>
void Load(F& f, const char* name) {
  f = reinterpret_cast<F>(vkGetDeviceProcAddr(vk_harness::SharedContext().device, name));
}

// GPU milliseconds of what `record` puts into the renderer's open command buffer.
double Timed(const std::function<void()>& record) {
  std::vector<double> ms;
  for (int round = 0; round < kRounds; ++round) {
    renderer_harness::OnCommandProcessor([&] {
      BeginCommandBuffer();
      g_reset(Slots().open, g_pool, 0, 2);
      g_timestamp(Slots().open, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, g_pool, 0);
      record();
      g_timestamp(Slots().open, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pool, 1);
      SubmitAndWaitIdle();
    });
    uint64_t ticks[2] = {};
    vkGetQueryPoolResults(vk_harness::SharedContext().device, g_pool, 0, 2, sizeof ticks, ticks, 8,
                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    ms.push_back(static_cast<double>(ticks[1] - ticks[0]) * TheRenderer().facts.timestampPeriod / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void Line(const char* what, double ms, const char* reference, double referenceMs, double goal) {
  std::printf("%-46s %8.3f ms   %-36s %8.3f ms   ratio %5.2fx (goal <= %.0fx)\n", what, ms, reference, referenceMs,
              ms / referenceMs, goal);
}

void ResolveRegisters() {
  uint32_t* v = renderer_harness::Registers().values;
  v[0x2000] = 1280;
  v[0x2001] = 0;
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = 1;
  v[0x2318] = 0;
  v[0x2319] = kDest;
  v[0x231A] = 720u << 16 | 1280u;
  v[0x231B] = 2 | 6u << 7;
  v[0x4800] = kVertices | 3;
  v[0x4801] = 6u << 2 | 2;
  const float xy[6] = {0, 0, 1280, 0, 1280, 720};
  for (int i = 0; i < 6; ++i) {
    const uint32_t word = __builtin_bswap32(std::bit_cast<uint32_t>(xy[i]));
    std::memcpy(surface_fixture::Guest() + kVertices + 4 * i, &word, 4);
  }
}

}  // namespace

int main() {
  setenv("DFMNW_STARVE_AT_COPIES", "0", 1);
  setenv("DFMNW_RENDER_SCALE", "2", 1);
  setenv("DFMNW_SCALED_WANTED", "0", 1);  // every resolve writes its scaled copy
  setenv("DFMNW_SCALED_MB", "64", 1);     // 4,096 slots of 16 KB
  if (!surface_fixture::BringUpRenderer()) {
    std::fprintf(stderr, "no Vulkan device or renderer\n");
    return 1;
  }
  const VkDevice device = vk_harness::SharedContext().device;
  Load(g_reset, "vkCmdResetQueryPool");
  Load(g_timestamp, "vkCmdWriteTimestamp");
  Load(g_copyImageToBuffer, "vkCmdCopyImageToBuffer");
  Load(g_copyBuffer, "vkCmdCopyBuffer");
  VkQueryPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  poolInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
  poolInfo.queryCount = 2;
  vkCreateQueryPool(device, &poolInfo, nullptr, &g_pool);

  // The resolve, each variant, against a copy of the host image.
  ResolveRegisters();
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
  ResolvePipelines& pipelines = TheResolvePipelines();
  const bool chosen = pipelines.coalescedWrites;
  pipelines.coalescedWrites = true;
  const double coalescedMs = Timed([] { Resolve(); });
  pipelines.coalescedWrites = false;
  const double perThreadMs = Timed([] { Resolve(); });
  pipelines.coalescedWrites = chosen;
  const double imageCopyMs = Timed([&] {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kHostWidth, kHostHeight, 1};
    g_copyImageToBuffer(Slots().open, target->image.image, VK_IMAGE_LAYOUT_GENERAL, copy.buffer, 1, &region);
  });
  Line("2x resolve 1280x720, coalesced pool writes", coalescedMs, "vkCmdCopyImageToBuffer 2560x1440", imageCopyMs, 8);
  Line("2x resolve 1280x720, per-thread pool writes", perThreadMs, "vkCmdCopyImageToBuffer 2560x1440", imageCopyMs,
       8);
  std::printf("the %s variant wins on this device (the renderer chose %s)\n",
              coalescedMs <= perThreadMs ? "coalesced" : "per-thread", chosen ? "coalesced" : "per-thread");

  // The capture's untile from the pool against a copy of the pool bytes it reads.
  surface_fixture::StorageImage front = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, kHostWidth,
                                                                          kHostHeight);
  const uint64_t frontPoolBytes = uint64_t{920} * m.slotWords * 4;  // the 920 pages of 1280x720 (23 tile rows)
  const double captureMs = Timed([&] {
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
    Dispatch(TheUntilePipelines().front, set, &push, sizeof push, kHostWidth / 8, kHostHeight / 8);
  });
  const double poolCopyMs = Timed([&] {
    const VkBufferCopy region{0, 0, frontPoolBytes};
    g_copyBuffer(Slots().open, m.pool, copy.buffer, 1, &region);
  });
  Line("capture 2560x1440 from the pool", captureMs, "vkCmdCopyBuffer of its 14.7 MB of pool", poolCopyMs, 4);

  // FillFreshSlots of 4,096 pages against a copy of the same 64 MB.
  std::vector<FreshSlot> fresh;
  for (uint32_t i = 0; i < kFillBatchPages; ++i) fresh.push_back({kFillPages + i, i});
  const double fillMs = Timed([&] { FillFreshSlots(fresh); });
  vk_harness::Buffer source = vk_harness::CreateBuffer(bytes64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  const double copyMs = Timed([&] {
    const VkBufferCopy region{0, 0, bytes64};
    g_copyBuffer(Slots().open, source.buffer, copy.buffer, 1, &region);
  });
  Line("FillFreshSlots of 4096 pages at 2x", fillMs, "vkCmdCopyBuffer of 64 MB", copyMs, 3);
  surface_fixture::DestroyStorageImage(front);
  vk_harness::DestroyBuffer(source);
  vk_harness::DestroyBuffer(copy);
  return 0;
}
