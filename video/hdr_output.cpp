/*
 * Makes the Vulkan objects for HDR output and records the pass that combines a scene image and a
 * UI image into the swapchain image with one full-screen triangle. Two compute passes, the
 * frame-average limiter, may run before it and share a small state buffer with it. All handles
 * live in the one HdrObjects behind Hdr(), where a null handle means not made yet, so
 * PrepareHdrObjects can resume after a failure. It must succeed before RecordHdrComposite has
 * anything to draw with. The images follow the extent, the composite pipeline follows the format,
 * and the limiter is optional.
 */
#include "video/hdr_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer/spirv_cache.h"
#include "video/post_shaders.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Gives a null device when there is no Vulkan context. The create and destroy calls below need a
// real device, so they have to run while the context exists.
VkDevice Device() {
  const VulkanContext* context = GetVulkanContext();
  return context != nullptr ? context->device : VK_NULL_HANDLE;
}

// Nulling the handle makes a second call do nothing, which is why the destroy functions can run on
// half-built objects.
template <typename Handle, typename Destroy>
void Release(Handle& handle, Destroy destroy) {
  if (handle != VK_NULL_HANDLE) destroy(Device(), handle, nullptr);
  handle = VK_NULL_HANDLE;
}

// The view goes before the image it refers to, and the memory last, once nothing is bound to it.
void DestroyTarget(HdrTarget& t) {
  Release(t.view, vkDestroyImageView);
  Release(t.image, vkDestroyImage);
  Release(t.memory, vkFreeMemory);
}

bool MakeSampler(VkSampler& sampler, VkFilter filter, const char* name) {
  if (sampler != VK_NULL_HANDLE) return true;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = filter;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // With maxLod at 0 the samplers read only the first mip level, the only one the targets have.
  info.maxLod = 0;
  return CheckVulkanResult(vkCreateSampler(Device(), &info, nullptr, &sampler), name);
}

// The mapping must end before the memory is freed, and the cleared pointer keeps a second call
// from unmapping again.
void FreeStateBuffer(HdrCompositePipeline& c) {
  if (c.stateMapped != nullptr) vkUnmapMemory(Device(), c.stateMemory);
  c.stateMapped = nullptr;
  Release(c.stateBuffer, vkDestroyBuffer);
  Release(c.stateMemory, vkFreeMemory);
}

// The buffer stays mapped for as long as it exists. It returns early once made, so its contents
// survive a change of size or format; on failure everything is released and the next call starts
// afresh.
bool MakeStateBuffer(HdrCompositePipeline& c) {
  if (c.stateBuffer != VK_NULL_HANDLE) return true;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = kHdrStateBytes;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (!CheckVulkanResult(vkCreateBuffer(Device(), &info, nullptr, &c.stateBuffer), "HDR state buffer")) {
    c.stateBuffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(Device(), c.stateBuffer, &needs);
  // Host-coherent memory lets the CPU and the GPU see each other's writes without explicit flush
  // or invalidate calls.
  const int type = FindMemoryType(needs.memoryTypeBits,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  // The type test comes first in the chain, so a missing memory type (-1, already cast above)
  // never reaches vkAllocateMemory.
  const bool ok = type >= 0 &&
                  CheckVulkanResult(vkAllocateMemory(Device(), &allocate, nullptr, &c.stateMemory), "HDR state memory") &&
                  CheckVulkanResult(vkBindBufferMemory(Device(), c.stateBuffer, c.stateMemory, 0), "HDR state bind") &&
                  CheckVulkanResult(vkMapMemory(Device(), c.stateMemory, 0, kHdrStateBytes, 0, &c.stateMapped),
                                    "HDR state map");
  if (!ok) {
    if (c.stateMemory != VK_NULL_HANDLE && c.stateMapped == nullptr) {
      // Allocation succeeded but a later step failed: nothing is mapped.
    }
    FreeStateBuffer(c);
    return false;
  }
  // Fresh memory has undefined contents, and the shaders carry state in this buffer from frame to
  // frame, so it starts at zero.
  std::memset(c.stateMapped, 0, kHdrStateBytes);
  return true;
}

}  // namespace

// A type's position in the list is its binding number: the third type becomes binding 2.
// Reordering a list therefore means changing the shader and the descriptor writes that go with it.
VkDescriptorSetLayout MakePushSetLayout(std::initializer_list<VkDescriptorType> types, VkShaderStageFlags stage,
                                    const char* name) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (VkDescriptorType type : types) {
    bindings.push_back({static_cast<uint32_t>(bindings.size()), type, 1, stage, nullptr});
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Push descriptors are recorded straight into the command buffer, so no descriptor pool or
  // allocated set is needed. A pipeline layout may hold only one such set.
  info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  info.bindingCount = static_cast<uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreateDescriptorSetLayout(Device(), &info, nullptr, &layout), name)) return VK_NULL_HANDLE;
  return layout;
}

VkPipelineLayout MakePushPipelineLayout(VkDescriptorSetLayout set, VkShaderStageFlags stage, uint32_t pushBytes,
                                        const char* name) {
  VkPushConstantRange range{stage, 0, pushBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &set;
  // A push constant range of size 0 isn't allowed, so pushBytes 0, as the limiter passes, leaves
  // the range out altogether.
  info.pushConstantRangeCount = pushBytes != 0 ? 1 : 0;
  info.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreatePipelineLayout(Device(), &info, nullptr, &layout), name)) return VK_NULL_HANDLE;
  return layout;
}

// Makes a pipeline for dynamic rendering that writes one colour attachment of the given format.
// Viewport and scissor are dynamic, so a change of size doesn't need a new pipeline, but both must
// be set before each draw. A null result means failure; nothing is logged here.
VkPipeline MakeFullscreenPipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                                  VkFormat format) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vertex,
               "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
               fragment, "main", nullptr};
  // Left empty because there are no vertex buffers: the vertex shader has to derive its positions
  // from the vertex index.
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling the winding of the triangle doesn't matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  // A zero mask would write nothing at all, so the channels have to be switched on even though
  // blending stays off.
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                              VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  // Takes the place of a render pass object: the attachment format given here must match the view
  // that is drawn to.
  VkPipelineRenderingCreateInfoKHR rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(Device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return pipeline;
}



// Covers the first mip level and array layer of a colour image, with no transfer between queue
// families. The caller has to name the image's real current layout, or VK_IMAGE_LAYOUT_UNDEFINED
// to give up its contents.
void ImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

namespace {

// Orders accesses to memory as a whole without touching image layouts, which suits the storage
// buffers shared by the passes.
void MemoryBarrier(VkCommandBuffer commands, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags srcStage,
                   VkPipelineStageFlags dstStage) {
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = src;
  barrier.dstAccessMask = dst;
  vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Keeps only the pointer, so the image info must live until the push call has been recorded.
// dstSet stays null because push descriptors ignore it.
VkWriteDescriptorSet ImageWrite(uint32_t binding, const VkDescriptorImageInfo* image) {
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = image;
  return write;
}

VkWriteDescriptorSet BufferWrite(uint32_t binding, const VkDescriptorBufferInfo* buffer) {
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = buffer;
  return write;
}

}  // namespace

HdrObjects& Hdr() {
  static HdrObjects objects;
  return objects;
}

// Takes the first type that the resource allows and that has all the wanted properties. With
// typeBits 0b1010 only types 1 and 3 are looked at, 1 first. Passing 0 for wanted accepts any
// allowed type; -1 means none fits or there is no context.
int FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) {
  const VulkanContext* context = GetVulkanContext();
  if (context == nullptr) return -1;
  VkPhysicalDeviceMemoryProperties memory{};
  vkGetPhysicalDeviceMemoryProperties(context->physicalDevice, &memory);
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
      return static_cast<int>(i);
  }
  return -1;
}

// The callers pass 0 for a vertex shader, 1 for a fragment shader and 2 for a compute shader. An
// empty word list is the sign of a failed compile.
VkShaderModule CompilePostShader(const char* source, int stage) {
  std::vector<uint32_t> words;
  std::string error;
  gpu::renderer::CompileGlsl(words, source, stage, error);
  if (words.empty()) {
    std::fprintf(stderr, "[video] post-processing shader failed to compile:\n%s\n", error.c_str());
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize is in bytes while words counts 32-bit units, so 100 words give 400.
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(Device(), &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

float HdrLocalBudget() {
  // The variable is read once, at the first call, so a later change has no effect.
  static const float budget = [] {
    const char* value = std::getenv("DFMNW_HDR_LOCAL_BUDGET");
    if (value == nullptr) return 0.1f;
    const float parsed = std::strtof(value, nullptr);
    // Negative numbers, NaN and text that isn't a number all give 0, whereas leaving the variable
    // unset gives 0.1: "0.25" yields 0.25 and "-1" yields 0.
    return parsed > 0 ? parsed : 0.0f;
  }();
  return budget;
}

// On failure the parts made so far stay in target, and it is up to the caller to pass it to
// DestroyHdrTarget. It doesn't look at what target already holds, so an old one must be destroyed
// first.
bool CreateHdrTarget(HdrTarget& target, VkExtent2D extent, VkImageUsageFlags usage, const char* what,
                     VkFormat format, const char* memoryName, const char* viewName) {
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  if (!CheckVulkanResult(vkCreateImage(Device(), &info, nullptr, &target.image), what)) {
    target.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(Device(), target.image, &needs);
  const int type = FindMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return false;
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  if (!CheckVulkanResult(vkAllocateMemory(Device(), &allocate, nullptr, &target.memory), memoryName) ||
      !CheckVulkanResult(vkBindImageMemory(Device(), target.image, target.memory, 0), memoryName)) {
    return false;
  }
  // A null view name asks for an image without a view.
  if (viewName == nullptr) return true;
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = target.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return CheckVulkanResult(vkCreateImageView(Device(), &view, nullptr, &target.view), viewName);
}

void DestroyHdrTarget(HdrTarget& target) { DestroyTarget(target); }

// Also cleans up after a build that stopped halfway. It doesn't wait for the GPU, so work that
// uses these objects must have finished; the same goes for the other destroy functions here.
void DestroyHdrAveragePipeline() {
  HdrAverageLimiter& l = Hdr().limiter;
  Release(l.pipeline, vkDestroyPipeline);
  Release(l.module, vkDestroyShaderModule);
  Release(l.cellsPipeline, vkDestroyPipeline);
  Release(l.cellsModule, vkDestroyShaderModule);
  Release(l.cells, vkDestroyBuffer);
  Release(l.cellsMemory, vkFreeMemory);
  Release(l.layout, vkDestroyPipelineLayout);
  Release(l.setLayout, vkDestroyDescriptorSetLayout);
  l.ready = false;
}

// The limiter goes together with the images, and PrepareHdrObjects makes it again. The state
// buffer belongs to the composite and stays.
void DestroyHdrTargets() {
  HdrObjects& h = Hdr();
  DestroyHdrAveragePipeline();
  DestroyTarget(h.scene);
  DestroyTarget(h.ui);
  // No real extent equals 0 by 0, so the next PrepareHdrObjects builds the targets again.
  h.targetExtent = {0, 0};
}

namespace {
bool g_average_fails_for_testing = false;
}  // namespace

// Acts on the next build only: a limiter that is already ready stays in use until it is destroyed.
void SetHdrAverageFailsForTesting(bool fail) { g_average_fails_for_testing = fail; }

namespace {

// The limiter's cell buffer: device-local where the device has such memory.
bool MakeCellBuffer(HdrAverageLimiter& l) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = kHdrCellBytes;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (!CheckVulkanResult(vkCreateBuffer(Device(), &info, nullptr, &l.cells), "HDR average cell buffer")) {
    l.cells = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(Device(), l.cells, &needs);
  int type = FindMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // The second search drops the device-local wish and accepts any type the buffer allows.
  if (type < 0) type = FindMemoryType(needs.memoryTypeBits, 0);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  // A failure leaves the buffer and perhaps its memory in place, and BuildHdrAveragePipeline then
  // releases them.
  return type >= 0 &&
         CheckVulkanResult(vkAllocateMemory(Device(), &allocate, nullptr, &l.cellsMemory), "HDR average cell memory") &&
         CheckVulkanResult(vkBindBufferMemory(Device(), l.cells, l.cellsMemory, 0), "HDR average cell bind");
}

bool MakeComputePipeline(VkShaderModule module, VkPipelineLayout layout, VkPipeline& pipeline, const char* name) {
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                module, "main", nullptr};
  info.layout = layout;
  if (CheckVulkanResult(vkCreateComputePipelines(Device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), name))
    return true;
  // Nulled so that a later Release doesn't pass a meaningless handle to vkDestroyPipeline.
  pipeline = VK_NULL_HANDLE;
  return false;
}

}  // namespace

// Depends on the composite's push function and state buffer, so PrepareHdrObjects has to get past
// those before this can work. It is all or nothing: ready is set only at the end, and every
// failure after the first object releases what was made.
bool BuildHdrAveragePipeline() {
  HdrObjects& h = Hdr();
  HdrAverageLimiter& l = h.limiter;
  if (l.ready) return true;
  if (g_average_fails_for_testing) return false;
  if (h.composite.pushDescriptorSet == nullptr) return false;
  // Clears anything an earlier attempt left behind, so that the handles assigned below don't
  // overwrite live ones.
  DestroyHdrAveragePipeline();
  if (h.composite.stateBuffer == VK_NULL_HANDLE) return false;
  // One layout serves both compute passes: binding 0 is the scene, 1 the state buffer and 2 the
  // cell buffer.
  l.setLayout = MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                   VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                                  VK_SHADER_STAGE_COMPUTE_BIT, "HDR average set layout");
  if (l.setLayout == VK_NULL_HANDLE) return false;
  l.layout = MakePushPipelineLayout(l.setLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, "HDR average pipeline layout");
  if (l.layout == VK_NULL_HANDLE || !MakeCellBuffer(l)) {
    DestroyHdrAveragePipeline();
    return false;
  }
  // Both shaders are compiled before either is checked, so the errors of both reach the log in one
  // go.
  l.cellsModule = CompilePostShader(kHdrCellsCs, 2);
  l.module = CompilePostShader(kHdrAverageCs, 2);
  if (l.cellsModule == VK_NULL_HANDLE || l.module == VK_NULL_HANDLE) {
    DestroyHdrAveragePipeline();
    return false;
  }
  if (!MakeComputePipeline(l.cellsModule, l.layout, l.cellsPipeline, "HDR average cells pipeline") ||
      !MakeComputePipeline(l.module, l.layout, l.pipeline, "HDR average pipeline")) {
    DestroyHdrAveragePipeline();
    return false;
  }
  l.ready = true;
  std::fputs("[video] HDR: frame-average limiter ready\n", stderr);
  return true;
}

// The limiter, made again with the targets; without it HDR stays on, the composite showing
// highlights at the full HDR Strength, at the first creation and every rebuild alike.
namespace {
// A failure isn't remembered: each PrepareHdrObjects call that gets here without a ready limiter
// tries again and logs again.
void KeepHdrAverage() {
  if (!BuildHdrAveragePipeline())
    std::fputs("[video] HDR: the frame-average limiter couldn't be made; highlights stay at HDR Strength\n", stderr);
}
}  // namespace

// Makes whatever is missing for this extent and format, and is cheap when nothing changed.
// Returning false means the composite can't be drawn; a missing limiter doesn't count as failure.
// A change of size or format destroys objects at once, so the GPU must be done with them.
bool PrepareHdrObjects(VkExtent2D extent, VkFormat format) {
  HdrObjects& h = Hdr();
  HdrCompositePipeline& c = h.composite;
  if (h.scene.image == VK_NULL_HANDLE || h.targetExtent.width != extent.width ||
      h.targetExtent.height != extent.height) {
    DestroyHdrTargets();
    const bool made =
        CreateHdrTarget(h.scene, extent,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) &&
        CreateHdrTarget(h.ui, extent, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    // The half-made images stay for now. targetExtent is still 0 by 0, so the next call sees a
    // mismatch and destroys them before trying again.
    if (!made) return false;
    h.targetExtent = extent;
  }
  // The targets may just have been rebuilt, which removed the limiter, so it is restored even when
  // the pipeline can stay.
  if (c.pipeline != VK_NULL_HANDLE && c.pipelineFormat == format) {
    KeepHdrAverage();
    return true;
  }
  // Only the pipeline depends on the format; samplers, layouts, shaders and the state buffer are
  // kept and reused below.
  Release(c.pipeline, vkDestroyPipeline);

  if (c.pushDescriptorSet == nullptr) {
    // An extension function has to be fetched from the device; null means the device wasn't
    // created with push descriptors.
    c.pushDescriptorSet =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(Device(), "vkCmdPushDescriptorSetKHR"));
    if (c.pushDescriptorSet == nullptr) return false;
  }
  if (!MakeSampler(c.nearest, VK_FILTER_NEAREST, "HDR sampler") ||
      !MakeSampler(c.linear, VK_FILTER_LINEAR, "HDR float sampler"))
    return false;
  if (c.setLayout == VK_NULL_HANDLE) {
    // Binding 0 is the scene, 1 the UI, 2 the state buffer and 3 the float picture, in the order
    // RecordHdrComposite writes them.
    c.setLayout = MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                VK_SHADER_STAGE_FRAGMENT_BIT, "HDR set layout");
    if (c.setLayout == VK_NULL_HANDLE) return false;
  }
  if (!MakeStateBuffer(c)) return false;
  if (c.layout == VK_NULL_HANDLE) {
    c.layout = MakePushPipelineLayout(c.setLayout, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(HdrCompositePush),
                                      "HDR pipeline layout");
    if (c.layout == VK_NULL_HANDLE) return false;
  }
  if (c.vertex == VK_NULL_HANDLE) c.vertex = CompilePostShader(kFullscreenVs, 0);
  if (c.fragment == VK_NULL_HANDLE) c.fragment = CompilePostShader(kHdrCompositeFs, 1);
  // The pipeline is made inside the condition, so it is attempted only when both shader modules
  // exist. Modules that did compile are kept for the next attempt.
  if (c.vertex == VK_NULL_HANDLE || c.fragment == VK_NULL_HANDLE || (c.pipeline = MakeFullscreenPipeline(c.vertex, c.fragment, c.layout, format)) == VK_NULL_HANDLE) {
    std::fputs("[video] HDR: the composite shader/pipeline couldn't be made\n", stderr);
    return false;
  }
  // Recorded only after success, since the early return above compares against it.
  c.pipelineFormat = format;
  KeepHdrAverage();
  return true;
}

void DestroyHdrObjects() {
  DestroyHdrTargets();
  HdrCompositePipeline& c = Hdr().composite;
  Release(c.pipeline, vkDestroyPipeline);
  Release(c.vertex, vkDestroyShaderModule);
  Release(c.fragment, vkDestroyShaderModule);
  Release(c.layout, vkDestroyPipelineLayout);
  FreeStateBuffer(c);
  Release(c.setLayout, vkDestroyDescriptorSetLayout);
  Release(c.nearest, vkDestroySampler);
  Release(c.linear, vkDestroySampler);
  c.pipelineFormat = VK_FORMAT_UNDEFINED;
}

// Runs the two compute passes. The scene must already be in the shader-read layout and visible to
// compute shaders, which RecordHdrComposite sees to first.
void RecordHdrAverage(VkCommandBuffer commands) {
  HdrObjects& h = Hdr();
  HdrCompositePipeline& c = h.composite;
  const HdrAverageLimiter& l = h.limiter;
  if (!l.ready) return;
  // The state and cell buffers are shared by successive frames, so an earlier frame's composite
  // and limiter have to finish with them before this one writes.
  MemoryBarrier(commands, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  const VkDescriptorImageInfo scene{c.nearest, h.scene.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorBufferInfo state{c.stateBuffer, 0, VK_WHOLE_SIZE};
  const VkDescriptorBufferInfo cells{l.cells, 0, VK_WHOLE_SIZE};
  const VkWriteDescriptorSet writes[] = {ImageWrite(0, &scene), BufferWrite(1, &state), BufferWrite(2, &cells)};
  // Pushed once for both passes: they use the same pipeline layout, so the bindings survive the
  // change of pipeline.
  c.pushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_COMPUTE, l.layout, 0, 3, writes);
  // The division drops any remainder, so the grid width has to be a multiple of the cells per
  // group or its last columns go unprocessed. For instance, 32 columns at 8 per group would give 4
  // groups.
  constexpr uint32_t kGroupsAcross = kHdrGridWidth / kHdrCellsPerGroup;
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, l.cellsPipeline);
  vkCmdDispatch(commands, kGroupsAcross, kHdrGridHeight, 1);
  // The second pass reads what the first one wrote, and two dispatches in a row have no ordering
  // without a barrier.
  MemoryBarrier(commands, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, l.pipeline);
  vkCmdDispatch(commands, kGroupsAcross, kHdrGridHeight, 1);
  // Makes the results visible to the composite's fragment shader and to the CPU, which can read
  // the mapped state buffer once the work is known to have completed.
  MemoryBarrier(commands, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT | VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Must be called outside a rendering pass, with the scene and UI images in the colour attachment
// layout. It leaves those two in the shader-read layout and the swapchain image in the colour
// attachment layout, so moving that one on to presentation is the caller's part. If the pipeline
// or dynamic rendering is absent it records nothing, not even the layout changes.
void RecordHdrComposite(VkCommandBuffer commands, VkImage swapchainImage, VkImageView swapchainView) {
  HdrObjects& h = Hdr();
  HdrCompositePipeline& c = h.composite;
  const VulkanContext* context = GetVulkanContext();
  if (c.pipeline == VK_NULL_HANDLE || context == nullptr || context->cmdBeginRendering == nullptr) return;
  const VkExtent2D extent = h.targetExtent;

  for (VkImage image : {h.scene.image, h.ui.image}) {
    // The compute stage is named as well because the limiter samples the scene before the fragment
    // shader does.
    ImageBarrier(commands, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }
  // The undefined old layout throws away the previous contents, which costs nothing as the whole
  // image is redrawn.
  ImageBarrier(commands, swapchainImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);

  const VkDescriptorImageInfo scene{c.nearest, h.scene.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorImageInfo ui{c.nearest, h.ui.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorBufferInfo state{c.stateBuffer, 0, VK_WHOLE_SIZE};
  // Dispatches aren't allowed inside a rendering pass, so the limiter goes before
  // cmdBeginRendering and after the scene's barrier.
  if (h.limiter.ready) RecordHdrAverage(commands);

  VkRenderingAttachmentInfoKHR target{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  target.imageView = swapchainView;
  target.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // The full-screen triangle writes every pixel of the render area, all four channels: a clear
  // first would be overwritten unread.
  target.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  target.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
  rendering.renderArea = {{0, 0}, extent};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &target;
  context->cmdBeginRendering(commands, &rendering);
  // These match the pipeline's dynamic states, which have no value until they are set in this
  // command buffer.
  const VkViewport viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
  const VkRect2D scissor{{0, 0}, extent};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, c.pipeline);
  const bool floatScene = h.floatPicture != VK_NULL_HANDLE;
  // Binding 3 needs a valid image even when there is no float picture, so the scene stands in and
  // push.floatScene tells the shader which case it is. A float picture is read in the general
  // layout with linear filtering; no barrier is recorded for it here, so it has to arrive in that
  // layout.
  const VkDescriptorImageInfo floatImage = floatScene ? VkDescriptorImageInfo{c.linear, h.floatPicture,
                                                                              VK_IMAGE_LAYOUT_GENERAL}
                                                      : scene;
  const VkWriteDescriptorSet writes[] = {ImageWrite(0, &scene), ImageWrite(1, &ui), BufferWrite(2, &state),
                                         ImageWrite(3, &floatImage)};
  c.pushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, c.layout, 0, 4, writes);
  // Its size has to equal the range given to the pipeline layout in PrepareHdrObjects, which uses
  // the same struct. A field added to it needs a value here as well.
  HdrCompositePush push;
  push.peak = h.peak;
  // Paper white counts only in PQ mode: a setting of 200 sends 200 with pq on and 1 with it off.
  push.sdrWhiteNits = h.pq ? h.paperWhite : 1.0f;
  push.pq = h.pq ? 1 : 0;
  push.floatScene = floatScene ? 1 : 0;
  std::memcpy(push.picture, h.picture, sizeof push.picture);
  push.localBudget = HdrLocalBudget();
  vkCmdPushConstants(commands, c.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
  // Three vertices without a vertex buffer make the single triangle that covers the render area.
  vkCmdDraw(commands, 3, 1, 0, 0);
  context->cmdEndRendering(commands);
}

}  // namespace video
