// HDR output's objects: the two offscreen targets at the swapchain's size (the scene and the
// UI), the composite pipeline that turns them into PQ into the swapchain, and the limiter that
// measures the frame's average light for it. The device comes from the Vulkan context, so
// tests run all of this offscreen. Main thread.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <initializer_list>

#include "video/hdr_shaders.h"

namespace video {

// One offscreen target: B8G8R8A8_UNORM at the swapchain's size, device-local.
struct HdrTarget {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

struct HdrCompositePipeline {
  VkSampler nearest = VK_NULL_HANDLE;
  VkSampler linear = VK_NULL_HANDLE;  // "HDR float sampler"
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkBuffer stateBuffer = VK_NULL_HANDLE;
  VkDeviceMemory stateMemory = VK_NULL_HANDLE;
  void* stateMapped = nullptr;  // kHdrStateBytes, mapped for the run
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkFormat pipelineFormat = VK_FORMAT_UNDEFINED;
  PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;
};

// The limiter samples the cells in one dispatch of many work groups into its cell buffer, then
// averages them into the state buffer in a second: one work group alone would keep the
// sampling on one core of a CPU rasteriser.
struct HdrAverageLimiter {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule cellsModule = VK_NULL_HANDLE;
  VkPipeline cellsPipeline = VK_NULL_HANDLE;
  VkShaderModule module = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkBuffer cells = VK_NULL_HANDLE;  // kHdrCellBytes, device-local
  VkDeviceMemory cellsMemory = VK_NULL_HANDLE;
  float smoothed = 0;  // read back by the pump
  bool ready = false;
};

struct HdrObjects {
  HdrTarget scene;
  HdrTarget ui;
  VkExtent2D targetExtent{0, 0};
  HdrCompositePipeline composite;
  HdrAverageLimiter limiter;
  // Set by the frame: the renderer's float copy of the picture (null: none) and the picture's
  // place (origin as a fraction of the swapchain, then swapchain / picture size).
  VkImageView floatPicture = VK_NULL_HANDLE;
  float picture[4] = {0, 0, 1, 1};
  // The composite's inputs in force.
  float peak = 1;
  float paperWhite = 200;
  bool pq = true;
};
HdrObjects& Hdr();

// The targets at this extent and the composite for this format, made or kept; false when one
// of them couldn't be made (the caller turns the run to standard range).
bool PrepareHdrObjects(VkExtent2D extent, VkFormat format);
// `what` names the image in a failure line; a null `viewName` makes no view (an image only
// copied to and from).
bool CreateHdrTarget(HdrTarget& target, VkExtent2D extent, VkImageUsageFlags usage,
                     const char* what = "HDR target image", VkFormat format = VK_FORMAT_B8G8R8A8_UNORM,
                     const char* memoryName = "HDR target memory", const char* viewName = "HDR target view");
void DestroyHdrTarget(HdrTarget& target);
void DestroyHdrTargets();
bool BuildHdrAveragePipeline();
void DestroyHdrAveragePipeline();
// Tests: the limiter can't be made, as when its shader doesn't compile.
void SetHdrAverageFailsForTesting(bool fail);
// Everything, at shutdown.
void DestroyHdrObjects();

// A set layout of push descriptors, one binding of each type in order, all for `stage`; and a
// pipeline layout of that set with one push-constant range (none for 0 bytes). Null on failure,
// after the "[video] <name> failed" line.
VkDescriptorSetLayout MakePushSetLayout(std::initializer_list<VkDescriptorType> types, VkShaderStageFlags stage,
                                        const char* name);
VkPipelineLayout MakePushPipelineLayout(VkDescriptorSetLayout set, VkShaderStageFlags stage, uint32_t pushBytes,
                                        const char* name);
// A full-screen triangle's pipeline: no vertex input, dynamic viewport and scissor, no blending,
// dynamic rendering into one attachment of `format`. Null on failure.
VkPipeline MakeFullscreenPipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                                  VkFormat format);

// Compiles through the SPIR-V cache; stage 0 vertex, 1 fragment, 2 compute; null on failure.
VkShaderModule CompilePostShader(const char* source, int stage);
// A colour image's layout change with its accesses and stages.
void ImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage);
// The first memory type in the mask with all the wanted flags; -1 when none.
int FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted);
// DFMNW_HDR_LOCAL_BUDGET, read once: negative values 0, 0.1 when unset.
float HdrLocalBudget();

// The HDR step of a frame: the scene and UI targets (in colour-attachment layout) into the
// swapchain image, with the limiter's measure first.
void RecordHdrComposite(VkCommandBuffer commands, VkImage swapchainImage, VkImageView swapchainView);
// The limiter's measure of the scene target (in shader-read layout) into the state buffer, with
// its barriers; nothing when the limiter isn't ready.
void RecordHdrAverage(VkCommandBuffer commands);

}  // namespace video
