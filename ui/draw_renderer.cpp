/*
 * Records ImGui draw data as Vulkan commands and owns the GPU objects this takes: pipeline, font
 * texture and a ring of vertex and index buffers. Create comes first, UploadFont then gives the
 * atlas its texture, and Record runs once per frame inside a dynamic rendering pass of the
 * pipeline's colour format; SetFormat rebuilds the pipeline when that format changes. All state
 * lives in the caller's Renderer, and the one lock taken is the queue mutex during an upload, so
 * calls on the same Renderer must not overlap. A replaced font moves to a retired list that Record
 * drains, because earlier frames may still sample it.
 */
#include "ui/draw_renderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ui/shaders/ui_frag.h"
#include "ui/shaders/ui_vert.h"

namespace ui::renderer {
namespace {

// How many Record calls a replaced font outlives. It must not be less than the number of frames in
// flight, or a font would be destroyed while the GPU still reads it.
constexpr uint32_t kRetiredFrames = 3;

// The first memory type that the resource allows and that has all wanted properties, or UINT32_MAX
// for none. Bit i of bits stands for type i: with bits = 6 only types 1 and 2 are looked at. A
// wanted of 0 accepts any allowed type.
uint32_t MemoryType(const Renderer& r, uint32_t bits, VkMemoryPropertyFlags wanted) {
  for (uint32_t i = 0; i < r.memory.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) != 0 && (r.memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return UINT32_MAX;
}

bool AllocateFor(const Renderer& r, const VkMemoryRequirements& needs, VkMemoryPropertyFlags wanted,
                 VkDeviceMemory* memory) {
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = MemoryType(r, needs.memoryTypeBits, wanted);
  // No fitting type is a plain failure without a Vulkan call, which lets UploadImage try again
  // with weaker demands.
  if (allocate.memoryTypeIndex == UINT32_MAX) return false;
  return CheckVulkanResult(vkAllocateMemory(r.info.device, &allocate, nullptr, memory));
}

// Works on a half-made buffer too, since each handle is checked, and leaves it empty with size 0.
// The GPU must be done with it.
void DestroyBuffer(const Renderer& r, HostBuffer& b) {
  if (b.buffer != VK_NULL_HANDLE) vkDestroyBuffer(r.info.device, b.buffer, nullptr);
  if (b.memory != VK_NULL_HANDLE) vkFreeMemory(r.info.device, b.memory, nullptr);  // unmaps
  b = HostBuffer{};
}

// Host-visible, coherent and mapped for its whole life.
bool MakeBuffer(const Renderer& r, VkDeviceSize size, VkBufferUsageFlags usage, HostBuffer& b) {
  VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  create.size = size;
  create.usage = usage;
  create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!CheckVulkanResult(vkCreateBuffer(r.info.device, &create, nullptr, &b.buffer))) {
    b.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(r.info.device, b.buffer, &needs);
  // The steps stop at the first failure, and DestroyBuffer then releases whatever was made so far.
  // Coherent memory is asked for because nothing here flushes the mapped range after a write.
  if (!AllocateFor(r, needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &b.memory) ||
      !CheckVulkanResult(vkBindBufferMemory(r.info.device, b.buffer, b.memory, 0)) ||
      !CheckVulkanResult(vkMapMemory(r.info.device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped))) {
    DestroyBuffer(r, b);
    return false;
  }
  // Set only once everything worked, so a failed buffer keeps size 0 and the next Reserve tries
  // again.
  b.size = size;
  return true;
}

// Grown by powers of two; a set in use by the GPU is never the one grown (three sets in turn).
bool Reserve(const Renderer& r, HostBuffer& b, VkDeviceSize size, VkBufferUsageFlags usage) {
  // Buffers never shrink. A size of 0 passes here even when no buffer exists, which is why Record
  // asks for at least 4 index bytes.
  if (b.size >= size) return true;
  VkDeviceSize grown = 4096;
  while (grown < size) grown *= 2;
  // The old contents are dropped and not copied, as Record rewrites the buffer from its start. A
  // request for 10000 bytes gives 16384.
  DestroyBuffer(r, b);
  return MakeBuffer(r, grown, usage, b);
}

// Frees whatever parts exist, so it also cleans up after an upload that stopped halfway. The reset
// at the end matters: Record finds destroyed fonts in the retired list by their null image.
void DestroyFont(const Renderer& r, FontTexture& font) {
  const VkDevice device = r.info.device;
  if (font.set != VK_NULL_HANDLE) vkFreeDescriptorSets(device, r.pool, 1, &font.set);
  if (font.view != VK_NULL_HANDLE) vkDestroyImageView(device, font.view, nullptr);
  if (font.image != VK_NULL_HANDLE) vkDestroyImage(device, font.image, nullptr);
  if (font.memory != VK_NULL_HANDLE) vkFreeMemory(device, font.memory, nullptr);
  font = FontTexture{};
}

VkShaderModule MakeShader(VkDevice device, const uint32_t* code, size_t bytes) {
  VkShaderModuleCreateInfo create{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  create.codeSize = bytes;
  create.pCode = code;
  VkShaderModule module = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreateShaderModule(device, &create, nullptr, &module))) return VK_NULL_HANDLE;
  return module;
}

// Builds the pipeline for one colour format from the shaders and layout already in r. It changes
// nothing in r, so SetFormat can make the new pipeline before it gives up the old one.
VkPipeline MakePipeline(const Renderer& r, VkFormat format) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = r.vertex_shader;
  stages[0].pName = "main";
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = r.fragment_shader;
  stages[1].pName = "main";

  const VkVertexInputBindingDescription binding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  // Locations 0, 1 and 2 must match the vertex shader's inputs. The colour is four bytes that the
  // shader reads as floats from 0 to 1.
  const VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
  };
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 3;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here. The viewport is set in SetRenderState and the scissor before
  // each draw, so a new window size needs no new pipeline.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles are drawn whichever way they wind.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // Straight alpha for the colour. The alpha channel uses a source factor of one, so coverage adds
  // up properly: 0.5 drawn over 0 gives 0.5, and 0.5 drawn over 1 stays 1.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  // Left zeroed, so depth and stencil tests are off and the order of the draws alone decides what
  // is on top.
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  // Takes the place of a render pass: the pipeline is tied to just this attachment format, which
  // must equal that of the attachment being rendered to.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;

  VkGraphicsPipelineCreateInfo create{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  create.pNext = &rendering;
  create.stageCount = 2;
  create.pStages = stages;
  create.pVertexInputState = &input;
  create.pInputAssemblyState = &assembly;
  create.pViewportState = &viewport;
  create.pRasterizationState = &raster;
  create.pMultisampleState = &multisample;
  create.pDepthStencilState = &depth;
  create.pColorBlendState = &blending;
  create.pDynamicState = &dynamic;
  create.layout = r.layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreateGraphicsPipelines(r.info.device, VK_NULL_HANDLE, 1, &create, nullptr, &pipeline)))
    return VK_NULL_HANDLE;
  return pipeline;
}

// The atlas into a new image through a staging buffer, one submission under the queue mutex.
bool UploadImage(Renderer& r, const uint8_t* pixels, int width, int height, bool alpha, FontTexture& font) {
  const VkDevice device = r.info.device;
  const VkFormat format = alpha ? VK_FORMAT_R8_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
  // Widened before multiplying, so a large atlas can't overflow int. A 512 by 256 atlas takes
  // 131072 bytes as alpha and four times that as RGBA.
  const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * (alpha ? 1 : 4);
  VkImageCreateInfo image{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = format;
  image.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  image.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!CheckVulkanResult(vkCreateImage(device, &image, nullptr, &font.image))) {
    font.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(device, font.image, &needs);
  // Device-local memory first, then any type the image allows. On this and the later failures the
  // half-filled font goes back as it is, and UploadFont destroys it.
  if (!AllocateFor(r, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &font.memory) &&
      !AllocateFor(r, needs, 0, &font.memory))
    return false;
  if (!CheckVulkanResult(vkBindImageMemory(device, font.image, font.memory, 0))) return false;
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = font.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  // The single channel is read as alpha with red, green and blue at one, so the atlas samples as
  // white with coverage, just like an RGBA atlas would.
  if (alpha) view.components = {VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R};
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (!CheckVulkanResult(vkCreateImageView(device, &view, nullptr, &font.view))) {
    font.view = VK_NULL_HANDLE;
    return false;
  }
  VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocate.descriptorPool = r.pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &r.set_layout;
  if (!CheckVulkanResult(vkAllocateDescriptorSets(device, &allocate, &font.set))) {
    font.set = VK_NULL_HANDLE;
    return false;
  }
  // Names the layout the image will have when it is drawn; the second barrier below brings it
  // there before the upload returns success.
  const VkDescriptorImageInfo described{r.sampler, font.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = font.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &described;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  HostBuffer staging;
  // The last early return. From here on failures fall through to the cleanup at the end, which has
  // to release the staging buffer, the fence and the command pool.
  if (!MakeBuffer(r, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging)) return false;
  std::memcpy(staging.mapped, pixels, bytes);
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = r.info.queue_family;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool done = false;
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (CheckVulkanResult(vkCreateCommandPool(device, &pool_info, nullptr, &pool)) &&
      CheckVulkanResult(vkCreateFence(device, &fence_info, nullptr, &fence))) {
    VkCommandBufferAllocateInfo command_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    command_info.commandPool = pool;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (CheckVulkanResult(vkAllocateCommandBuffers(device, &command_info, &commands)) &&
        CheckVulkanResult(vkBeginCommandBuffer(commands, &begin))) {
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = font.image;
      barrier.subresourceRange = view.subresourceRange;
      // Undefined as the old layout lets the driver discard the contents, which is fine because
      // the copy overwrites the whole image.
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barrier);
      // Row length and image height stay 0, meaning the pixels are tightly packed in the staging
      // buffer.
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = image.extent;
      vkCmdCopyBufferToImage(commands, staging.buffer, font.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      // Makes the copy's writes visible to the fragment shader and moves the image to the layout
      // named in the descriptor.
      barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barrier);
      if (CheckVulkanResult(vkEndCommandBuffer(commands))) {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        // Vulkan wants access to a queue serialised by the caller. The lock is also held during
        // the wait, so other users of this mutex stall until the upload is finished.
        std::lock_guard lock(*r.info.queue_mutex);
        done = CheckVulkanResult(vkQueueSubmit(r.info.queue, 1, &submit, fence)) &&
               CheckVulkanResult(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX));
      }
    }
  }
  // The wait above has ended the GPU's use of these objects. Destroying the pool frees its command
  // buffer as well.
  if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
  if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
  DestroyBuffer(r, staging);
  if (done) ++r.font_uploads;
  return done;
}

// Binds all that the draws share except the font's descriptor set and the scissor, which Record
// sets per draw. It runs before the first draw and again whenever a draw list asks for a state
// reset.
void SetRenderState(const Renderer& r, const ImDrawData* data, VkCommandBuffer commands, const FrameBuffers& f,
                    float width, float height) {
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(commands, 0, 1, &f.vertices.buffer, &offset);
  vkCmdBindIndexBuffer(commands, f.indices.buffer, 0, sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  const VkViewport viewport{0, 0, width, height, 0, 1};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  // Two scales followed by two offsets, so that position * scale + offset maps the display area to
  // -1..1. With a display 1920 wide at position 0, x = 0 gives -1, 960 gives 0 and 1920 gives 1.
  // DisplayPos is taken out here, so the vertices are uploaded as ImGui made them.
  float transform[4];
  transform[0] = 2.0f / data->DisplaySize.x;
  transform[1] = 2.0f / data->DisplaySize.y;
  transform[2] = -1.0f - data->DisplayPos.x * transform[0];
  transform[3] = -1.0f - data->DisplayPos.y * transform[1];
  vkCmdPushConstants(commands, r.layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(transform), transform);
}

}  // namespace

// Makes everything but the font and the frame buffers, which come with UploadFont and Record. It
// starts by overwriting r without destroying anything, so a Renderer in use must go through
// Destroy first.
bool Create(Renderer& r, const BackendInfo& info, VkFormat format) {
  r = Renderer{};
  r.info = info;
  const VkDevice device = info.device;
  // UploadImage locks the queue mutex without checking the pointer, so a null one is refused here.
  if (device == VK_NULL_HANDLE || info.queue_mutex == nullptr) return false;
  vkGetPhysicalDeviceMemoryProperties(info.physical_device, &r.memory);
  bool made = false;
  // Runs once; a break at any step leads to the Destroy below, which copes with the handles that
  // were never made.
  do {
    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 1.0f;
    if (!CheckVulkanResult(vkCreateSampler(device, &sampler, nullptr, &r.sampler))) break;
    // The sampler is built into the set layout as an immutable one, so it has to outlive that
    // layout.
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         &r.sampler};
    VkDescriptorSetLayoutCreateInfo set_layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_layout.bindingCount = 1;
    set_layout.pBindings = &binding;
    if (!CheckVulkanResult(vkCreateDescriptorSetLayout(device, &set_layout, nullptr, &r.set_layout))) break;
    // The font's set, and those of fonts retired but still drawn by frames in flight.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Without this flag DestroyFont could not free single sets, and the pool would fill up as
    // fonts are replaced.
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 8;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (!CheckVulkanResult(vkCreateDescriptorPool(device, &pool, nullptr, &r.pool))) break;
    // The four floats that SetRenderState pushes, 16 bytes.
    const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &r.set_layout;
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &push;
    if (!CheckVulkanResult(vkCreatePipelineLayout(device, &layout, nullptr, &r.layout))) break;
    // The modules are kept after the pipeline is made because SetFormat builds further pipelines
    // from them.
    r.vertex_shader = MakeShader(device, ui_vert, sizeof(ui_vert));
    r.fragment_shader = MakeShader(device, ui_frag, sizeof(ui_frag));
    if (r.vertex_shader == VK_NULL_HANDLE || r.fragment_shader == VK_NULL_HANDLE) break;
    r.pipeline = MakePipeline(r, format);
    if (r.pipeline == VK_NULL_HANDLE) break;
    r.format = format;
    ++r.pipelines_made;
    made = true;
  } while (false);
  if (!made) Destroy(r);
  return made;
}

// The GPU must have finished all work that uses these objects; nothing here waits for it.
// Afterwards r is empty, so a second call returns at the device check.
void Destroy(Renderer& r) {
  const VkDevice device = r.info.device;
  if (device == VK_NULL_HANDLE) return;
  // Fonts go before the descriptor pool, since their sets are freed back into it.
  for (FontTexture& font : r.retired) DestroyFont(r, font);
  r.retired.clear();
  DestroyFont(r, r.font);
  for (FrameBuffers& f : r.frames) {
    DestroyBuffer(r, f.vertices);
    DestroyBuffer(r, f.indices);
  }
  if (r.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, r.pipeline, nullptr);
  if (r.vertex_shader != VK_NULL_HANDLE) vkDestroyShaderModule(device, r.vertex_shader, nullptr);
  if (r.fragment_shader != VK_NULL_HANDLE) vkDestroyShaderModule(device, r.fragment_shader, nullptr);
  if (r.layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, r.layout, nullptr);
  if (r.pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, r.pool, nullptr);
  if (r.set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, r.set_layout, nullptr);
  if (r.sampler != VK_NULL_HANDLE) vkDestroySampler(device, r.sampler, nullptr);
  r = Renderer{};
}

bool SetFormat(Renderer& r, VkFormat format) {
  // On a Renderer that was not created this does nothing and still reports success.
  if (format == r.format || r.layout == VK_NULL_HANDLE) return true;
  // Built first, so a failure leaves the old pipeline and format in use. On success the old
  // pipeline is destroyed at once and not retired like a font, so no pending command buffer may
  // still use it.
  const VkPipeline pipeline = MakePipeline(r, format);
  if (pipeline == VK_NULL_HANDLE) return false;
  if (r.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(r.info.device, r.pipeline, nullptr);
  r.pipeline = pipeline;
  r.format = format;
  ++r.pipelines_made;
  return true;
}

// Replaces the font only when the whole upload worked; otherwise the former texture and the
// atlas's texture id stay as they were. The pixels belong to the atlas and are not freed here.
bool UploadFont(Renderer& r, ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  FontTexture font;
  if (!UploadImage(r, pixels, width, height, true, font)) {
    DestroyFont(r, font);
    return false;
  }
  // The old font can't be destroyed yet: frames in flight, and draw data built before this call,
  // may still refer to its descriptor set. The first upload has nothing to retire.
  if (r.font.image != VK_NULL_HANDLE) {
    r.font.frames_left = kRetiredFrames;
    r.retired.push_back(r.font);
  }
  r.font = font;
  // The descriptor set itself serves as the texture id, and Record casts it back.
  atlas.SetTexID(reinterpret_cast<ImTextureID>(font.set));
  return true;
}

// Copies all draw lists into one vertex and one index buffer, then records a draw for each visible
// command. The caller must have begun rendering on the command buffer.
void Record(Renderer& r, const ImDrawData* data, VkCommandBuffer commands) {
  // Fonts retired three recorded frames ago are no longer read by any frame in flight.
  for (FontTexture& font : r.retired) {
    // Comes before the early returns, so a call with nothing to draw counts as well. A font
    // retired after frame 10 goes to 2 in frame 11, to 1 in frame 12, and is destroyed in frame
    // 13.
    if (font.frames_left > 0) --font.frames_left;
    if (font.frames_left == 0) DestroyFont(r, font);
  }
  std::erase_if(r.retired, [](const FontTexture& font) { return font.image == VK_NULL_HANDLE; });

  if (data == nullptr || data->CmdListsCount == 0 || data->TotalVtxCount == 0 || r.pipeline == VK_NULL_HANDLE)
    return;
  const float width = data->DisplaySize.x * data->FramebufferScale.x;
  const float height = data->DisplaySize.y * data->FramebufferScale.y;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes, as
  // for a minimised window.
  if (!(width > 0) || !(height > 0)) return;

  FrameBuffers& f = r.frames[r.next_frame];
  // Moves on even if Reserve then fails. Each recorded frame writes to the next set, so the sets
  // must outnumber the frames the GPU may still be reading.
  r.next_frame = (r.next_frame + 1) % r.frames.size();
  const VkDeviceSize vertex_bytes = static_cast<VkDeviceSize>(data->TotalVtxCount) * sizeof(ImDrawVert);
  const VkDeviceSize index_bytes = static_cast<VkDeviceSize>(data->TotalIdxCount) * sizeof(ImDrawIdx);
  // At least 4 index bytes, so that a real buffer exists to bind even if there are no indices. If
  // either buffer can't be made, the frame draws nothing.
  if (!Reserve(r, f.vertices, vertex_bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
      !Reserve(r, f.indices, std::max<VkDeviceSize>(index_bytes, 4), VK_BUFFER_USAGE_INDEX_BUFFER_BIT))
    return;
  auto* vertices = static_cast<ImDrawVert*>(f.vertices.mapped);
  auto* indices = static_cast<ImDrawIdx*>(f.indices.mapped);
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    std::memcpy(vertices, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
    std::memcpy(indices, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
    vertices += list->VtxBuffer.Size;
    indices += list->IdxBuffer.Size;
  }

  SetRenderState(r, data, commands, f, width, height);
  const ImVec2 origin = data->DisplayPos;
  const ImVec2 scale = data->FramebufferScale;
  VkDescriptorSet bound = VK_NULL_HANDLE;
  // Where the current list starts in the shared buffers. Indices count from the start of their own
  // list, so these are added per draw: after a first list of 100 vertices and 150 indices, the
  // second list's draws add 100 to the vertex offset and 150 to the first index.
  uint32_t global_vertex = 0, global_index = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        // This value is a marker and not a function to call. Clearing bound makes the next draw
        // bind its descriptor set again.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          SetRenderState(r, data, commands, f, width, height);
          bound = VK_NULL_HANDLE;
        } else {
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      // The clip rectangle in framebuffer pixels, inside the attachment; empty ones draw nothing.
      const float x0 = std::clamp((cmd.ClipRect.x - origin.x) * scale.x, 0.0f, width);
      // Clamping also keeps the scissor offset from going negative, which Vulkan forbids.
      const float y0 = std::clamp((cmd.ClipRect.y - origin.y) * scale.y, 0.0f, height);
      const float x1 = std::clamp((cmd.ClipRect.z - origin.x) * scale.x, 0.0f, width);
      const float y1 = std::clamp((cmd.ClipRect.w - origin.y) * scale.y, 0.0f, height);
      if (!(x1 > x0) || !(y1 > y0) || cmd.ElemCount == 0) continue;
      // The offset is rounded down and the size is measured from the rounded offset, so the right
      // and bottom edges round down too and never pass the attachment. From 10.6 to 20.2 gives
      // offset 10 and width 10, that is pixels 10 to 19.
      const VkRect2D scissor{{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
                             {static_cast<uint32_t>(x1 - static_cast<int32_t>(x0)),
                              static_cast<uint32_t>(y1 - static_cast<int32_t>(y0))}};
      // A sliver inside one pixel, such as 10.2 to 10.8, passes the check above but rounds to a
      // width of 0.
      if (scissor.extent.width == 0 || scissor.extent.height == 0) continue;
      vkCmdSetScissor(commands, 0, 1, &scissor);
      VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(cmd.TextureId);
      // A command without a texture uses the current font; with no font uploaded either, it is
      // skipped.
      if (set == VK_NULL_HANDLE) set = r.font.set;
      if (set == VK_NULL_HANDLE) continue;
      // Consecutive draws mostly share the font, so the set is bound only when it changes.
      if (set != bound) {
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, r.layout, 0, 1, &set, 0, nullptr);
        bound = set;
      }
      vkCmdDrawIndexed(commands, cmd.ElemCount, 1, cmd.IdxOffset + global_index,
                       static_cast<int32_t>(cmd.VtxOffset + global_vertex), 0);
      ++r.draws_recorded;
    }
    // Advanced after the whole list, callbacks and skipped commands included, by the same sizes as
    // in the copy loop above. If the two loops disagreed, later lists would draw the wrong
    // vertices.
    global_vertex += list->VtxBuffer.Size;
    global_index += list->IdxBuffer.Size;
  }
}

}  // namespace ui::renderer
