#pragma once
// The post-processing chain's objects and recording steps: the still-picture image a
// host-memory picture is uploaded into, the frame slots' staging buffers, the anti-aliasing
// pass with its image, the scale pipelines, the one draw of the picture into the open
// rendering, and the GPU timing of the chain. Every binding is pushed (push descriptors) and
// every draw uses dynamic rendering. Main thread, inside one frame slot's recording.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "video/hdr_output.h"
#include "video/image_retry.h"
#include "video/picture_geometry.h"
#include "video/upscalers.h"
#include "video/video_state.h"

namespace video {

// The chain's module-wide objects, made by the first BuildScalePipelines.
struct PostObjects {
  VkSampler sampler = VK_NULL_HANDLE;  // linear, clamp to edge
  VkDescriptorSetLayout scaleSetLayout = VK_NULL_HANDLE;
  VkDescriptorSetLayout aaSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout aaLayout = VK_NULL_HANDLE;     // 32 push bytes, compute
  VkPipelineLayout scaleLayout = VK_NULL_HANDLE;  // 36 push bytes, fragment
  VkShaderModule aaModule = VK_NULL_HANDLE;
  VkShaderModule vertexModule = VK_NULL_HANDLE;
  VkShaderModule scaleModule = VK_NULL_HANDLE;
  VkPipeline aaPipeline = VK_NULL_HANDLE;
  VkPipeline scalePipeline = VK_NULL_HANDLE;
  VkFormat scaleFormat = VK_FORMAT_UNDEFINED;
  PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;
  HdrTarget aa;  // R8G8B8A8_UNORM, storage and sampled
  VkExtent2D aaSize{0, 0};
};
PostObjects& Post();

// The push blocks, as the shaders declare them.
struct AaPush {
  std::int32_t size[2];
  float subpixel;
  std::uint32_t bandOn;
  std::int32_t band[4];
};
static_assert(sizeof(AaPush) == 32);
struct ScalePush {
  float size[2];
  float sharpen;
  std::uint32_t bicubic;
  float band[4];
  std::uint32_t bandOn;
};
static_assert(sizeof(ScalePush) == 36);

// DFMNW_FAST_SCALE was "1" at start-up: the 7-fetch bicubic.
bool FastScale();
// The scale fragment shader in use.
const char* ScaleSource();

// The format the chain draws into: B8G8R8A8_UNORM under the HDR composite, else the
// swapchain's.
VkFormat PostTargetFormat();

// False: the chain can't run and the frame blits its picture. The first call makes the chain's
// objects and prints the post-processing line; later ones re-make the scale pipeline when the
// target format changed.
bool BuildScalePipelines();
// Tests: the chain's pipelines unavailable, so every picture takes the blit fall-back.
void SetScalePipelinesUnavailableForTesting(bool unavailable);

// The still-picture image (B8G8R8A8_UNORM) at this size, made again after the queue went idle
// when the size changed; null when it can't be made.
const HdrTarget& EnsureStillImage(std::uint32_t width, std::uint32_t height);
// The still-picture image as it is, and the size it was made for (0 by 0: none).
const HdrTarget& StillImage();
VkExtent2D StillImageSize();
// The AA image at the picture's size, made again (after the queue went idle) when it changed;
// null when it can't be made.
const HdrTarget& EnsureAaImage(std::uint32_t width, std::uint32_t height);

// A host-visible, coherent buffer mapped whole; the names are those of its failure lines.
struct HostBufferNames {
  const char* buffer;
  const char* memory;
  const char* bind;
  const char* map;
};
bool MakeHostBuffer(VkBuffer& buffer, VkDeviceMemory& memory, void*& mapped, VkDeviceSize bytes,
                    VkBufferUsageFlags usage, const HostBufferNames& names);

// An image of the chain (the still-picture, AA or EASU image) made as CreateHdrTarget makes it,
// or kept while it is already at this size; false after its failure line. A size that failed is
// tried again only after its back-off, and quietly (see image_retry.h); the image is null
// while it has none.
bool EnsureChainImage(HdrTarget& target, VkExtent2D& made, ImageRetry& retry, VkFormat format,
                      VkImageUsageFlags usage, std::uint32_t width, std::uint32_t height);
// Tests: every chain image fails to be made, as vkCreateImage out of memory would.
void SetChainImagesFailForTesting(bool fail);

// The slot's staging buffer holding at least `bytes`; it only grows. False when it can't be
// made (the slot then has none).
bool ReserveStagingBuffer(FrameSlot& slot, VkDeviceSize bytes);

inline void RecordImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                               VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                               VkPipelineStageFlags dstStage) {
  ImageBarrier(commands, image, from, to, srcAccess, dstAccess, srcStage, dstStage);
}

// A compute pipeline of the module's "main"; null after the "[video] <name> failed" line.
VkPipeline MakeComputePipeline(VkShaderModule module, VkPipelineLayout layout, const char* name);

// kFullscreenVs with this fragment module for the current target format; null on failure.
VkPipeline MakePostPipeline(VkShaderModule fragment, VkPipelineLayout layout);

// DFMNW_BAND_FILTER: false when it begins with "0", after its line.
bool BandFilterOption();
// The band filter applies: allowed, and the band isn't the whole picture.
bool BandOn(bool allowed, const BandRect& band, std::uint32_t width, std::uint32_t height);

// The anti-aliasing pass from `source` into the AA image (left general, readable by the
// fragment stage); false (nothing recorded) when the AA image can't be had.
bool RecordAntiAliasing(VkCommandBuffer commands, VkImageView source, std::uint32_t width, std::uint32_t height,
                        const BandRect& band, bool bandOn);

// The one draw of the picture into the open rendering; at 1:1, where that draws each texel as
// it is, picture_copy.h's texel fetch instead.
void RecordPictureDraw(VkCommandBuffer commands, UpscalerKind kind, VkPipeline rcasPipeline, bool toneOn,
                       VkImageView sourceView, std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                       const BandRect& band, bool bandOn, std::int32_t viewportX, std::int32_t viewportY,
                       std::uint32_t viewportWidth, std::uint32_t viewportHeight, float sharpen);

// The slot's timestamps: reset and the first written (index 0, 1, 2 of the slot's three).
void WriteChainTimestamp(VkCommandBuffer commands, FrameSlot& slot, std::uint32_t slotIndex, int which);
// One of the chain's inner timestamps (0 the picture drawn, 1 the UI drawn) when the chain is
// timed; each is written once a chain, where the stage would be recorded or not.
void WriteChainStageTimestamp(VkCommandBuffer commands, const FrameSlot& slot, std::uint32_t slotIndex, int which);
// The slot's timestamps from its last use added to the presenter's totals, when present and in
// order; the flag cleared.
void CollectChainTiming(FrameSlot& slot, std::uint32_t slotIndex);

// Frees the chain's objects and the slots' staging buffers (shutdown).
void DestroyPostProcessing();

}  // namespace video
