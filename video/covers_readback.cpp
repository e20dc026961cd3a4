// The covers check's readback (see covers_readback.h).

#include "video/covers_readback.h"

#include <cstdio>
#include <set>
#include <string>

#include "patches/patches.h"
#include "platform/clock.h"
#include "video/capture_readback.h"
#include "video/covers_check.h"
#include "video/hand_over.h"
#include "video/post_processing.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Counts every call of RecordCoversReadback, including those that record nothing, so the numbers
// in the log keep pace with the calls.
std::uint64_t g_readbacks = 0;
std::int64_t g_first_ns = 0;
// Shared by all slots and kept when a slot's objects are destroyed, so remaking them doesn't log
// the same findings again.
std::set<std::string> g_logged;

// Copes with a half-made slot, and the reset also clears `ready`, so freed memory is never
// analysed. The GPU must no longer be using the objects.
void FreeObjects(CoversSlot& c) {
  const VkDevice device = detail::State().device;
  DestroyHdrTarget(c.small);
  if (c.mapped != nullptr) vkUnmapMemory(device, c.bufferMemory);
  if (c.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, c.buffer, nullptr);
  if (c.bufferMemory != VK_NULL_HANDLE) vkFreeMemory(device, c.bufferMemory, nullptr);
  c = CoversSlot{};
}

// On false the caller frees what was made. Size and format are stored last, once everything
// exists.
bool MakeObjects(CoversSlot& c, VkExtent2D size, VkFormat format) {
  const VkDevice device = detail::State().device;
  // The small image is first the blit's destination and then the source of the copy to the buffer,
  // hence both usages.
  if (!CreateHdrTarget(c.small, size, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                       "covers image", format, "covers image memory", nullptr))
    return false;
  if (!MakeHostBuffer(VkDeviceSize(size.width) * size.height * 4, c.buffer, c.bufferMemory) ||
      vkMapMemory(device, c.bufferMemory, 0, VK_WHOLE_SIZE, 0, &c.mapped) != VK_SUCCESS) {
    // FreeObjects unmaps whenever this pointer is set, so it must be null after a failed mapping.
    c.mapped = nullptr;
    return false;
  }
  c.size = size;
  c.format = format;
  return true;
}

}  // namespace

bool CoversCheckOn() { return patches::IsMatrixOriginLogOn(); }

// The target must be in colour-attachment layout and no rendering may be active, since blits and
// copies aren't allowed inside one. The target is back in that layout afterwards.
void RecordCoversReadback(VkCommandBuffer commands, VkImage target, VkFormat format, VkExtent2D extent,
                          bool readable, float betweenTime, FrameSlot& slot) {
  const std::uint64_t number = ++g_readbacks;
  // 128 / 8 = 16 is the smallest side FindCoverBox searches, so smaller pictures aren't worth
  // copying.
  if (!readable || extent.width < 128 || extent.height < 128) return;
  CoversSlot& c = slot.covers;
  const VkExtent2D size{extent.width / 8, extent.height / 8};
  // A null mapping covers both the slot's first use and an earlier failed attempt, which is tried
  // again here.
  if (c.size.width != size.width || c.size.height != size.height || c.format != format || c.mapped == nullptr) {
    // The queue idle under its mutex, never the device: the renderer submits from its thread.
    WaitQueueIdle();
    FreeObjects(c);
    if (!MakeObjects(c, size, format)) {
      FreeObjects(c);
      return;
    }
  }
  const std::int64_t now = platform::MonotonicNs();
  if (g_first_ns == 0) g_first_ns = now;

  constexpr VkPipelineStageFlags kColor = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
  RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, kColor, kTransfer);
  // The undefined old layout lets the previous contents be discarded; the blit overwrites the
  // whole image.
  RecordImageBarrier(commands, c.small.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, kTransfer, kTransfer);
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The first offsets stay 0, so the whole target maps to the whole copy: 1920 × 1080 becomes 240
  // × 135. The linear filter blends only the texels nearest each sample point, not the full 8 × 8
  // block.
  blit.srcOffsets[1] = {static_cast<std::int32_t>(extent.width), static_cast<std::int32_t>(extent.height), 1};
  blit.dstOffsets[1] = {static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height), 1};
  vkCmdBlitImage(commands, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c.small.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  RecordImageBarrier(commands, c.small.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                     kTransfer, kTransfer);
  // A row length of 0 means packed rows, which LumaOf expects.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {size.width, size.height, 1};
  vkCmdCopyImageToBuffer(commands, c.small.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c.buffer, 1, &copy);
  // Makes the copied bytes visible to the CPU, which reads them through the lasting mapping after
  // the fence.
  VkBufferMemoryBarrier host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = c.buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(commands, kTransfer, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 0, nullptr);
  RecordImageBarrier(commands, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_ACCESS_TRANSFER_READ_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kTransfer, kColor);
  // Set only once the copy is recorded. The picture's details are stored with the slot because the
  // analysis runs later, when the shared counter may have moved on.
  c.ready = true;
  c.swapchainWidth = extent.width;
  c.swapchainHeight = extent.height;
  c.number = number;
  c.seconds = static_cast<double>(now - g_first_ns) / 1e9;
  c.betweenTime = betweenTime;
}

// Call it after the slot's fence and before the slot is recorded again, which would overwrite both
// the buffer and the details.
void AnalyseCoversReadback(FrameSlot& slot) {
  CoversSlot& c = slot.covers;
  if (!c.ready) return;
  // Cleared first, so a frame that records no new readback doesn't search the old picture again.
  c.ready = false;
  if (c.mapped == nullptr) return;
  // LumaImage only points into this vector, so it has to live until the search is done.
  const std::vector<std::uint8_t> luma = LumaOf(c.mapped, c.size.width, c.size.height, c.format);
  const LumaImage image{luma.data(), static_cast<int>(c.size.width), static_cast<int>(c.size.height)};
  const CoverBox box = FindCoverBox(image, CoverSearch{});
  const CoversShot shot{c.number, c.seconds, c.betweenTime, c.swapchainWidth, c.swapchainHeight, image.width,
                        image.height};
  const std::string line = CoversFindingLine(g_logged, box, shot);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

// The slot's commands must have finished, as nothing here waits for the GPU.
void DestroyCoversReadback(FrameSlot& slot) { FreeObjects(slot.covers); }

}  // namespace video
