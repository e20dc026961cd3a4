#pragma once
// FSR 1 upscaling on the device: EASU (edge-adaptive spatial upsampling) as an 8x8 compute pass
// at the output size into the EASU image, then RCAS (robust contrast-adaptive sharpening) as
// the chain's one full-screen draw, which also carries the tone table when the tone stage is
// on. Built at most once a run, on the first frame that wants it; every failure falls back to
// bicubic. Main thread.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "video/hdr_output.h"
#include "video/image_retry.h"
#include "video/picture_geometry.h"

namespace video {

struct Fsr1Objects {
  VkDescriptorSetLayout easuSetLayout = VK_NULL_HANDLE;
  VkDescriptorSetLayout rcasSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout easuLayout = VK_NULL_HANDLE;  // 100 push bytes, compute
  VkPipelineLayout rcasLayout = VK_NULL_HANDLE;  // 60 push bytes, fragment
  VkPipeline easuPipeline = VK_NULL_HANDLE;
  // Index 0 plain, 1 with the tone block.
  VkShaderModule rcasModules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  VkPipeline rcasPipelines[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  VkFormat rcasFormats[2] = {VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED};
  bool toneVariantTried = false;
  HdrTarget easu;  // R8G8B8A8_UNORM at the output size
  VkExtent2D easuSize{0, 0};
  ImageRetry easuRetry;
};
Fsr1Objects& Fsr1();

struct EasuPush {
  std::uint32_t con0[4], con1[4], con2[4], con3[4];
  std::int32_t band[4];
  std::int32_t outSize[2];
  std::int32_t srcSize[2];
  std::uint32_t bandOn;
};
static_assert(sizeof(EasuPush) == 100);
struct RcasPush {
  std::uint32_t con[4];
  std::int32_t band[4];
  std::int32_t origin[2];
  std::int32_t outSize[2];
  std::int32_t srcSize[2];
  std::uint32_t bandOn;
};
static_assert(sizeof(RcasPush) == 60);

EasuPush MakeEasuPush(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t outWidth,
                      std::uint32_t outHeight, const BandRect& band, bool bandOn);
// RCAS at the sharpening share: 0 passes the EASU image through.
RcasPush MakeRcasPush(float sharpen, const BandRect& band, bool bandOn, std::int32_t originX, std::int32_t originY,
                      std::uint32_t outWidth, std::uint32_t outHeight, std::uint32_t srcWidth,
                      std::uint32_t srcHeight);

// The complete GLSL texts of the two passes.
std::string Fsr1EasuSource();
std::string Fsr1RcasSource();

// Makes the FSR 1 objects on the first call and remembers the result.
bool BuildFsr1Pipelines();
// The RCAS pipeline, plain or with the tone block, for the current target format; null when
// that variant can't be had.
VkPipeline RcasPipeline(bool toneOn);

// The EASU pass from `source` into the EASU image (left general for the RCAS draw); false
// (nothing recorded) when the EASU image can't be had.
bool RecordEasuPass(VkCommandBuffer commands, VkImageView sourceView, std::uint32_t srcWidth,
                    std::uint32_t srcHeight, std::uint32_t outWidth, std::uint32_t outHeight, const BandRect& band,
                    bool bandOn);

void DestroyFsr1Objects();

}  // namespace video
