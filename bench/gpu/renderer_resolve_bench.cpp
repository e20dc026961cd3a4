// The first pictures' dispatches on lavapipe, GPU time from timestamps around each, against a
// plain GPU copy of the same bytes in the same run: a 1x resolve of 1280x720 from an RGBA8
// target to format 6 tiled against vkCmdCopyImageToBuffer of that image (goal: at most 7x);
// the front-buffer untile of 1280x720 against vkCmdCopyBuffer of its 3.7 MB (goal: at most
// 4x); the texture untile of a 1024x1024 format-6 tiled texture into an image and through the
// staging area against vkCmdCopyBufferToImage of the same bytes (goal: at most 4x direct).
// Medians of 15 rounds.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/untile.h"
#include "bench/gpu/gpu_timestamps.h"
#include "tests/gpu/surface_fixture.h"

namespace {

using namespace gpu::renderer;
constexpr int kRounds = 15;
constexpr uint32_t kDest = 0x03000000, kVertices = 0x03F00000, kFront = 0x04000000, kTexture = 0x05000000;

PFN_vkCmdCopyImageToBuffer g_copyImageToBuffer;
PFN_vkCmdCopyBuffer g_copyBuffer;
PFN_vkCmdCopyBufferToImage g_copyBufferToImage;

// GPU milliseconds of what `record` puts into the renderer's open command buffer.
double Timed(const std::function<void()>& record) {
  static gpu_timestamps::Timer timer(kRounds);
  return timer.Ms(record);
}

}  // namespace

int main() {
  if (!gpu_timestamps::BringUpRenderer()) return 1;
  gpu_timestamps::LoadEntry(g_copyImageToBuffer, "vkCmdCopyImageToBuffer");
  gpu_timestamps::LoadEntry(g_copyBuffer, "vkCmdCopyBuffer");
  gpu_timestamps::LoadEntry(g_copyBufferToImage, "vkCmdCopyBufferToImage");

  // The resolve against a copy of the target image.
  gpu_timestamps::ResolveRegisters(kDest, kVertices);
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    target = GetEdramTarget(0, 0, false, 1280);
    SubmitAndWaitIdle();
  });
  vk_harness::Buffer copy = vk_harness::CreateBuffer(uint64_t{1280} * 736 * 4 * 2, VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  const double resolveMs = Timed([] { Resolve(); });
  const double imageCopyMs = Timed([&] {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1280, 720, 1};
    g_copyImageToBuffer(Slots().open, target->image.image, VK_IMAGE_LAYOUT_GENERAL, copy.buffer, 1, &region);
  });
  gpu_timestamps::Line("resolve 1280x720 RGBA8 to format 6 tiled", resolveMs, "vkCmdCopyImageToBuffer", imageCopyMs, 7);

  // The front-buffer untile against a copy of its bytes.
  surface_fixture::StorageImage front = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, 1280, 720);
  renderer_harness::OnCommandProcessor([] {
    BeginCommandBuffer();
    WatchRange(kFront, 1280 * 736 * 4);
    SubmitAndWaitIdle();
  });
  const double frontMs = Timed([&] {
    FrontUntilePush push;
    push.base = kFront;
    push.pitch = 1280;
    push.tiled = 1;
    push.endian = 2;
    push.format = 6;
    push.swizzle = 0x688;
    push.width = 1280;
    push.height = 720;
    PushedSet set;
    set.GuestMemory();
    set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, front.view);
    set.GuestMemoryStandIn(2);
    set.GuestMemoryStandIn(3);
    Dispatch(TheUntilePipelines().front, set, &push, sizeof push, FrontUntileGroupsX(1280), FrontUntileGroupsY(720));
  });
  // Also the source of the 1024x1024 texture's 4 MB copy below, more than the front buffer's bytes.
  vk_harness::Buffer source = vk_harness::CreateBuffer(uint64_t{1024} * 1024 * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  const double bufferCopyMs = Timed([&] {
    const VkBufferCopy region{0, 0, uint64_t{1280} * 736 * 4};
    g_copyBuffer(Slots().open, source.buffer, copy.buffer, 1, &region);
  });
  gpu_timestamps::Line("front-buffer untile 1280x720", frontMs, "vkCmdCopyBuffer of its 3.7 MB", bufferCopyMs, 4);

  // The texture untile, into the image and to the staging area, against a buffer-to-image copy.
  surface_fixture::StorageImage texture = surface_fixture::MakeStorageImage(VK_FORMAT_R32_UINT, 1024, 1024);
  renderer_harness::OnCommandProcessor([] {
    BeginCommandBuffer();
    WatchRange(kTexture, 1024 * 1024 * 4);
    SubmitAndWaitIdle();
  });
  auto untile = [&](bool toImage) {
    UntilePush push;
    push.srcBase = kTexture;
    push.tiled = 1;
    push.pitch = 1024;
    push.width = push.height = 1024;
    push.endian = 2;
    push.dstRowWords = 1024;
    PushedSet set;
    set.GuestMemory();
    if (toImage)
      set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, texture.view);
    else
      set.Buffer(1, {copy.buffer, 0, VK_WHOLE_SIZE});
    Dispatch(toImage ? TheUntilePipelines().toImage : TheUntilePipelines().toStaging, set, &push, sizeof push, 128, 128);
  };
  const double directMs = Timed([&] { untile(true); });
  const double stagedMs = Timed([&] { untile(false); });
  const double uploadMs = Timed([&] {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1024, 1024, 1};
    g_copyBufferToImage(Slots().open, source.buffer, texture.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  });
  gpu_timestamps::Line("texture untile 1024x1024 into the image", directMs, "vkCmdCopyBufferToImage", uploadMs, 4);
  gpu_timestamps::Line("texture untile 1024x1024 to the staging area", stagedMs, "vkCmdCopyBufferToImage", uploadMs, 4);
  std::printf("(2x resolves, averaged to 1x words and with their pool writes: bench_renderer_scaled)\n");
  surface_fixture::DestroyStorageImage(texture);
  surface_fixture::DestroyStorageImage(front);
  vk_harness::DestroyBuffer(source);
  vk_harness::DestroyBuffer(copy);
  return 0;
}
