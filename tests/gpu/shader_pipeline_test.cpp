// Runs translated vertex and pixel shader pairs as a real graphics pipeline on the Vulkan device
// (lavapipe in CI): the resource interface the renderer binds (set 0: guest memory, constants,
// ring and the split-memory quarters; set 1: textures at binding 32 x kind + slot, pushed with
// the draw; the 116-byte push constants), one point per vertex into a row of four RGBA32F colour
// targets, read back and compared with a CPU reference. Covers every vertex format, texture
// sampling of every kind in both stages with its coordinate forms and level of detail, every
// kill form and the colour exports of the pixel shader, vertex data in each quarter of split
// memory, the alpha test functions, the position flags and viewport scale, and rectangle lists.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/gpu/point_pipeline.h"
#include "tests/gpu/vertex_format_reference.h"
#include "tests/gpu/vulkan_harness.h"
#include "tools/shader_compile/shader_compile.h"

namespace {

using Vec4 = std::array<float, 4>;
using vk_harness::Buffer;

constexpr uint32_t kUniformSize = 9184;
constexpr uint32_t kFetchOffset = 8192;
constexpr float kCleared = -7.0f;

enum TextureKind { k2D = 0, k3D = 1, kCube = 2 };

struct Texture {
  TextureKind kind;
  uint32_t slot;  // fetch constant, the sampler number
  uint32_t size;  // width = height (= depth for 3D)
  std::vector<Vec4> texels;  // x fastest, then y, then z or face
  std::vector<std::vector<Vec4>> smallerLevels = {};  // 2D only: mip levels 1, 2, ..., each half the size
};

struct Draw {
  std::string vertexProgram;
  std::string pixelProgram;
  uint32_t points = 1;    // the targets' width, one texel per point
  uint32_t vertices = 0;  // vertices drawn as points; 0: one per texel
  std::map<uint32_t, Vec4> vertexConstants;
  std::map<uint32_t, Vec4> pixelConstants;
  std::map<uint32_t, uint32_t> fetchDwords;  // extra fetch-constant dwords: 6 x constant + dword
  std::string preamble;  // the renderer's switches, in front of each stage's own lines
  std::vector<uint32_t> memoryWords;  // guest memory from address 0, stored big-endian
  // Under SPLIT_MEMORY: guest memory from the start of the second, third and fourth 128 MB.
  std::array<std::vector<uint32_t>, 3> quarterWords;
  uint32_t vertexAddress = 0;  // of vertex fetch constant 0
  std::vector<Texture> textures;
  // The draw constants the renderer pushes (no index buffer, no viewport folding by default).
  uint32_t indexInfo = 0;
  uint32_t alphaTest = 7;
  float alphaRef = 0.0f;
  uint32_t flags = 0;
  Vec4 posScale = {0, 0, 0, 0};
  bool additive = false;  // colours add up on the targets (over the clear value)
};

// Guest words as the memory buffers hold them: each word's bytes in guest (big-endian) order.
std::vector<uint8_t> GuestBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  return bytes;
}

struct DrawResult {
  std::array<std::vector<Vec4>, 4> targets;  // one texel per point
};

// Puts the constants where the shader reads them: with compaction, constant i goes to its rank
// among the constants the shader reads with a fixed index.
void PlaceConstants(std::vector<uint8_t>& uniforms, const gpu::shader::TranslatedShader& shader, uint32_t base,
                    const std::map<uint32_t, Vec4>& constants) {
  for (const auto& [index, value] : constants) {
    uint32_t slot = index;
    if (shader.compactConstants) {
      slot = 0;
      for (uint32_t i = 0; i < index; ++i) slot += (shader.constantsRead[i / 64] >> (i % 64)) & 1;
      if (!((shader.constantsRead[index / 64] >> (index % 64)) & 1)) continue;  // not read
    }
    std::memcpy(uniforms.data() + 16 * (base + slot), value.data(), 16);
  }
}

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

Image CreateImage(VkImageType type, VkImageViewType viewType, uint32_t width, uint32_t height, uint32_t depth,
                  uint32_t layers, VkImageUsageFlags usage, uint32_t levels = 1) {
  const VkDevice device = vk_harness::SharedContext().device;
  Image result;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.flags = viewType == VK_IMAGE_VIEW_TYPE_CUBE ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  info.imageType = type;
  info.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  info.extent = {width, height, depth};
  info.mipLevels = levels;
  info.arrayLayers = layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  vkCreateImage(device, &info, nullptr, &result.image);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, result.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = vk_harness::MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device, &alloc, nullptr, &result.memory);
  vkBindImageMemory(device, result.image, result.memory, 0);
  VkImageViewCreateInfo viewInfo{};
  viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  viewInfo.image = result.image;
  viewInfo.viewType = viewType;
  viewInfo.format = info.format;
  viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, layers};
  vkCreateImageView(device, &viewInfo, nullptr, &result.view);
  return result;
}

void DestroyImage(Image& image) {
  const VkDevice device = vk_harness::SharedContext().device;
  vkDestroyImageView(device, image.view, nullptr);
  vkDestroyImage(device, image.image, nullptr);
  vkFreeMemory(device, image.memory, nullptr);
  image = Image{};
}

void Barrier(VkCommandBuffer commands, VkImage image, uint32_t layers, VkImageLayout from, VkImageLayout to,
             VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage,
             uint32_t levels = 1) {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, layers};
  vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Translates, compiles, draws and reads back; failures are reported through the test.
DrawResult RunDraw(const Draw& draw) {
  DrawResult result;
  const VkDevice device = vk_harness::SharedContext().device;
  const auto vs = shader_test::Translate(0, draw.vertexProgram);
  const auto ps = shader_test::Translate(1, draw.pixelProgram);
  EXPECT_TRUE(vs.ok) << vs.error;
  EXPECT_TRUE(ps.ok) << ps.error;

  // The renderer's variant lines: the colour targets the pixel shader writes and the
  // interpolants the vertex shader writes below the pixel shader's register count.
  std::string pixelLines;
  for (uint32_t i = 0; i < 4; ++i)
    if (ps.colorTargetsWritten >> i & 1) pixelLines += "#define OUT" + std::to_string(i) + "\n";
  for (uint32_t i = 0; i < std::min<uint32_t>(ps.registerCount, 16); ++i)
    if (vs.interpolantsWritten >> i & 1) pixelLines += "#define IN" + std::to_string(i) + "\n";
  const auto vertexSpirv = shader_compile::CompileAndValidate(vs.glsl, shader_compile::Stage::Vertex, draw.preamble);
  const auto pixelSpirv =
      shader_compile::CompileAndValidate(ps.glsl, shader_compile::Stage::Fragment, draw.preamble + pixelLines);
  EXPECT_TRUE(vertexSpirv.ok) << vertexSpirv.log;
  EXPECT_TRUE(pixelSpirv.ok) << pixelSpirv.log;
  if (!vertexSpirv.ok || !pixelSpirv.ok) return result;

  // Set 0: guest memory, constants, ring.
  const std::vector<uint8_t> memoryBytes = GuestBytes(draw.memoryWords);
  Buffer memory = vk_harness::CreateBuffer(std::max<size_t>(16, memoryBytes.size()), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!memoryBytes.empty()) std::memcpy(memory.mapped, memoryBytes.data(), memoryBytes.size());
  std::vector<uint8_t> uniformBytes(kUniformSize, 0);
  PlaceConstants(uniformBytes, vs, 0, draw.vertexConstants);
  PlaceConstants(uniformBytes, ps, 256, draw.pixelConstants);
  const uint32_t vertexFetch[2] = {draw.vertexAddress | 3u, 2u};  // slot 0: all four bytes swapped
  std::memcpy(uniformBytes.data() + kFetchOffset, vertexFetch, 8);
  for (const auto& [dword, value] : draw.fetchDwords) std::memcpy(uniformBytes.data() + kFetchOffset + 4 * dword, &value, 4);
  Buffer uniforms = vk_harness::CreateBuffer(kUniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  std::memcpy(uniforms.mapped, uniformBytes.data(), kUniformSize);
  Buffer ring = vk_harness::CreateBuffer(16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // The other three quarters of guest memory under SPLIT_MEMORY (bindings 13-15).
  Buffer quarters[3];
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> bytes = GuestBytes(draw.quarterWords[i]);
    quarters[i] = vk_harness::CreateBuffer(std::max<size_t>(16, bytes.size()), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    if (!bytes.empty()) std::memcpy(quarters[i].mapped, bytes.data(), bytes.size());
  }

  const VkShaderStageFlags bothStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  constexpr uint32_t kSet0Bindings = 6;
  VkDescriptorSetLayoutBinding set0Bindings[kSet0Bindings]{};
  for (uint32_t i = 0; i < kSet0Bindings; ++i) {
    set0Bindings[i].binding = i < 3 ? i : 10 + i;
    set0Bindings[i].descriptorType = i == 1 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    set0Bindings[i].descriptorCount = 1;
    set0Bindings[i].stageFlags = bothStages;
  }
  // Set 1: one combined image sampler per texture, visible to the stages whose masks name it.
  const uint32_t vsMasks[3] = {vs.textures2D, vs.textures3D, vs.texturesCube};
  const uint32_t psMasks[3] = {ps.textures2D, ps.textures3D, ps.texturesCube};
  std::vector<VkDescriptorSetLayoutBinding> set1Bindings;
  for (const Texture& t : draw.textures) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = 32 * t.kind + t.slot;
    b.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b.descriptorCount = 1;
    if (vsMasks[t.kind] >> t.slot & 1) b.stageFlags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (psMasks[t.kind] >> t.slot & 1) b.stageFlags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    EXPECT_NE(b.stageFlags, 0u) << "texture kind " << t.kind << " slot " << t.slot << " is not sampled";
    set1Bindings.push_back(b);
  }
  VkDescriptorSetLayout setLayouts[2];
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = kSet0Bindings;
  layoutInfo.pBindings = set0Bindings;
  vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayouts[0]);
  layoutInfo.bindingCount = static_cast<uint32_t>(set1Bindings.size());
  layoutInfo.pBindings = set1Bindings.data();
  const bool pushSet = vk_harness::SharedContext().pushDescriptors;
  if (pushSet) layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayouts[1]);
  const VkPushConstantRange range{bothStages, 0, 116};
  VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
  pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pipelineLayoutInfo.setLayoutCount = 2;
  pipelineLayoutInfo.pSetLayouts = setLayouts;
  pipelineLayoutInfo.pushConstantRangeCount = 1;
  pipelineLayoutInfo.pPushConstantRanges = &range;
  VkPipelineLayout pipelineLayout;
  vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout);

  // Textures, with a staging buffer each, and one nearest-filtering sampler.
  std::vector<Image> textureImages;
  std::vector<Buffer> staging;
  for (const Texture& t : draw.textures) {
    const uint32_t layers = t.kind == kCube ? 6 : 1;
    const uint32_t depth = t.kind == k3D ? t.size : 1;
    textureImages.push_back(CreateImage(t.kind == k3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D,
                                        t.kind == k3D ? VK_IMAGE_VIEW_TYPE_3D
                                                      : (t.kind == kCube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D),
                                        t.size, t.size, depth, layers,
                                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                        1 + static_cast<uint32_t>(t.smallerLevels.size())));
    EXPECT_EQ(t.texels.size(), size_t{t.size} * t.size * depth * layers);
    std::vector<Vec4> all = t.texels;
    for (const std::vector<Vec4>& level : t.smallerLevels) all.insert(all.end(), level.begin(), level.end());
    staging.push_back(vk_harness::CreateBuffer(all.size() * 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    std::memcpy(staging.back().mapped, all.data(), all.size() * 16);
  }
  VkSamplerCreateInfo samplerInfo{};
  samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  samplerInfo.magFilter = VK_FILTER_NEAREST;
  samplerInfo.minFilter = VK_FILTER_NEAREST;
  samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
  VkSampler sampler;
  vkCreateSampler(device, &samplerInfo, nullptr, &sampler);

  // Descriptor sets.
  VkDescriptorPoolSize poolSizes[3] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 5},
                                       {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, std::max<uint32_t>(1, draw.textures.size())}};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 2;
  poolInfo.poolSizeCount = 3;
  poolInfo.pPoolSizes = poolSizes;
  VkDescriptorPool pool;
  vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
  VkDescriptorSetAllocateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  setInfo.descriptorPool = pool;
  setInfo.descriptorSetCount = pushSet ? 1 : 2;
  setInfo.pSetLayouts = setLayouts;
  VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  vkAllocateDescriptorSets(device, &setInfo, sets);
  const VkDescriptorBufferInfo bufferInfos[kSet0Bindings] = {
      {memory.buffer, 0, VK_WHOLE_SIZE},      {uniforms.buffer, 0, VK_WHOLE_SIZE},    {ring.buffer, 0, VK_WHOLE_SIZE},
      {quarters[0].buffer, 0, VK_WHOLE_SIZE}, {quarters[1].buffer, 0, VK_WHOLE_SIZE}, {quarters[2].buffer, 0, VK_WHOLE_SIZE}};
  std::vector<VkDescriptorImageInfo> imageInfos(draw.textures.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (uint32_t i = 0; i < kSet0Bindings; ++i) {
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = sets[0];
    w.dstBinding = set0Bindings[i].binding;
    w.descriptorCount = 1;
    w.descriptorType = set0Bindings[i].descriptorType;
    w.pBufferInfo = &bufferInfos[i];
    writes.push_back(w);
  }
  for (size_t i = 0; i < draw.textures.size(); ++i) {
    imageInfos[i] = {sampler, textureImages[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = sets[1];
    w.dstBinding = set1Bindings[i].binding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &imageInfos[i];
    writes.push_back(w);
  }
  // Set 1 is pushed with the draw where the device can; otherwise it is an ordinary set.
  const std::vector<VkWriteDescriptorSet> textureWrites(writes.begin() + kSet0Bindings, writes.end());
  vkUpdateDescriptorSets(device, pushSet ? kSet0Bindings : static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);

  // Four colour targets, one texel per point.
  const uint32_t width = draw.points;
  std::array<Image, 4> targets;
  std::array<Buffer, 4> readback;
  for (int i = 0; i < 4; ++i) {
    targets[i] = CreateImage(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, width, 1, 1, 1,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    readback[i] = vk_harness::CreateBuffer(width * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  }
  VkAttachmentDescription attachments[4]{};
  VkAttachmentReference references[4]{};
  for (uint32_t i = 0; i < 4; ++i) {
    attachments[i].format = VK_FORMAT_R32G32B32A32_SFLOAT;
    attachments[i].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[i].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[i].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    references[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 4;
  subpass.pColorAttachments = references;
  VkSubpassDependency dependency{};
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo renderPassInfo{};
  renderPassInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  renderPassInfo.attachmentCount = 4;
  renderPassInfo.pAttachments = attachments;
  renderPassInfo.subpassCount = 1;
  renderPassInfo.pSubpasses = &subpass;
  renderPassInfo.dependencyCount = 1;
  renderPassInfo.pDependencies = &dependency;
  VkRenderPass renderPass;
  vkCreateRenderPass(device, &renderPassInfo, nullptr, &renderPass);
  VkImageView views[4] = {targets[0].view, targets[1].view, targets[2].view, targets[3].view};
  VkFramebufferCreateInfo framebufferInfo{};
  framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  framebufferInfo.renderPass = renderPass;
  framebufferInfo.attachmentCount = 4;
  framebufferInfo.pAttachments = views;
  framebufferInfo.width = width;
  framebufferInfo.height = 1;
  framebufferInfo.layers = 1;
  VkFramebuffer framebuffer;
  vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer);

  // The pipeline: points, no vertex buffers (the vertex shader reads guest memory).
  VkShaderModule modules[2] = {vk_harness::ShaderModule(vertexSpirv.spirv), vk_harness::ShaderModule(pixelSpirv.spirv)};
  std::vector<VkPipelineColorBlendAttachmentState> blend(4);
  // Alike for every target (independent blend is an optional feature); targets the pixel
  // shader does not write are not read back.
  for (uint32_t i = 0; i < 4; ++i) {
    blend[i].colorWriteMask = 0xF;
    blend[i].blendEnable = draw.additive ? VK_TRUE : VK_FALSE;
    blend[i].srcColorBlendFactor = blend[i].dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend[i].srcAlphaBlendFactor = blend[i].dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend[i].colorBlendOp = blend[i].alphaBlendOp = VK_BLEND_OP_ADD;
  }
  const VkPipeline pipeline =
      vk_harness::PointListPipeline(pipelineLayout, renderPass, modules[0], modules[1], width, blend);
  const VkResult created = pipeline != VK_NULL_HANDLE ? VK_SUCCESS : VK_ERROR_UNKNOWN;
  EXPECT_EQ(created, VK_SUCCESS);

  // The push constants of a draw: vertex constants at 0, pixel constants at 256, then the
  // draw's own words.
  std::array<uint32_t, 29> push{};
  push[0] = 0;
  push[1] = 256;
  push[3] = draw.indexInfo;
  push[5] = draw.alphaTest;
  std::memcpy(&push[6], &draw.alphaRef, 4);
  push[7] = draw.flags;
  std::memcpy(&push[8], draw.posScale.data(), 16);
  const bool drawn = created == VK_SUCCESS && vk_harness::SubmitOnce([&](VkCommandBuffer commands) {
    for (size_t i = 0; i < draw.textures.size(); ++i) {
      const Texture& t = draw.textures[i];
      const uint32_t layers = t.kind == kCube ? 6 : 1;
      const uint32_t levels = 1 + static_cast<uint32_t>(t.smallerLevels.size());
      Barrier(commands, textureImages[i].image, layers, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, levels);
      std::vector<VkBufferImageCopy> copies(levels);
      VkDeviceSize offset = 0;
      for (uint32_t level = 0; level < levels; ++level) {
        const uint32_t size = std::max(1u, t.size >> level);
        copies[level].bufferOffset = offset;
        copies[level].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, layers};
        copies[level].imageExtent = {size, size, t.kind == k3D ? size : 1};
        offset += 16 * (level == 0 ? t.texels.size() : t.smallerLevels[level - 1].size());
      }
      vkCmdCopyBufferToImage(commands, staging[i].buffer, textureImages[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, levels,
                             copies.data());
      Barrier(commands, textureImages[i].image, layers, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, levels);
    }
    VkClearValue clears[4];
    for (VkClearValue& c : clears) c.color = {{kCleared, kCleared, kCleared, kCleared}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = renderPass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {width, 1}};
    begin.clearValueCount = 4;
    begin.pClearValues = clears;
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, pushSet ? 1 : 2, sets, 0, nullptr);
    if (pushSet && !textureWrites.empty())
      vk_harness::SharedContext().cmdPushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 1,
                                                       static_cast<uint32_t>(textureWrites.size()), textureWrites.data());
    vkCmdPushConstants(commands, pipelineLayout, bothStages, 0, 116, push.data());
    vkCmdDraw(commands, draw.vertices != 0 ? draw.vertices : draw.points, 1, 0, 0);
    vkCmdEndRenderPass(commands);
    for (int i = 0; i < 4; ++i) {
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {width, 1, 1};
      vkCmdCopyImageToBuffer(commands, targets[i].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback[i].buffer, 1, &copy);
    }
    VkMemoryBarrier hostRead{};
    hostRead.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    hostRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hostRead.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0, nullptr,
                         0, nullptr);
  });
  EXPECT_TRUE(drawn);
  if (drawn)
    for (int i = 0; i < 4; ++i) {
      result.targets[i].resize(width);
      std::memcpy(result.targets[i].data(), readback[i].mapped, width * 16);
    }

  if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
  for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
  vkDestroyFramebuffer(device, framebuffer, nullptr);
  vkDestroyRenderPass(device, renderPass, nullptr);
  for (int i = 0; i < 4; ++i) {
    DestroyImage(targets[i]);
    vk_harness::DestroyBuffer(readback[i]);
  }
  vkDestroyDescriptorPool(device, pool, nullptr);
  vkDestroySampler(device, sampler, nullptr);
  for (Image& image : textureImages) DestroyImage(image);
  for (Buffer& b : staging) vk_harness::DestroyBuffer(b);
  vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
  for (VkDescriptorSetLayout l : setLayouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
  vk_harness::DestroyBuffer(memory);
  vk_harness::DestroyBuffer(uniforms);
  vk_harness::DestroyBuffer(ring);
  for (Buffer& q : quarters) vk_harness::DestroyBuffer(q);
  return result;
}

// Every texel of the four targets equals the expected one, point by point.
void ExpectTargets(const DrawResult& result, const std::vector<Vec4> (&expected)[4], uint32_t points,
                   const char* const (&names)[4]) {
  for (int target = 0; target < 4; ++target) {
    ASSERT_EQ(result.targets[target].size(), points);
    for (uint32_t i = 0; i < points; ++i)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(result.targets[target][i][k], expected[target][i][k]) << names[target] << " point " << i << " component " << k;
  }
}

// One target's texels equal the expected ones, texel by texel.
void ExpectTarget(const std::vector<Vec4>& got, const std::vector<Vec4>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[i][k], expected[i][k]) << "texel " << i << " component " << k;
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

class ShaderPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (IsSkipped() || HasFatalFailure()) return;
    vk_harness::TakeValidationErrors();
  }
  void TearDown() override {
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << "validation: " << message;
  }
};

// Point i lands on pixel i of a row of n: x = (2i + 1) / n - 1.
std::map<uint32_t, Vec4> PointPlacement(uint32_t n) {
  return {{0, {2.0f / float(n), 0, 0, 0}}, {1, {1.0f / float(n) - 1.0f, 0, 0, 1}}};
}

Vec4 Texel(float tag, uint32_t index) { return {tag * 100 + float(index), float(index) * 0.25f, -tag, 1.0f + float(index)}; }

std::vector<Vec4> Texels(float tag, uint32_t count) {
  std::vector<Vec4> texels;
  for (uint32_t i = 0; i < count; ++i) texels.push_back(Texel(tag, i));
  return texels;
}

// Each of 24 points samples a 2D texture in the vertex shader and a 2D, a 3D and a cube texture
// in the pixel shader at texel centres, with nearest filtering; every point names another texel.
TEST_F(ShaderPipeline, TexturesOfEveryKindSampleTheirTexels) {
  constexpr uint32_t kPoints = 24;
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = R"(
      exec a
      exec b
      exec_end c
      clause a
        vfetch r1, r0.x, vf0 fmt=38 stride=12
        vfetch r2, r0.x, vf0 fmt=38 stride=12 offset=4
        vfetch r3, r0.x, vf0 fmt=38 stride=12 offset=8
      clause b
        tfetch r4, r1.xy, t4
        mad o62, r0.x, c0, c1
      clause c
        mov o0, r1
        mov o1, r2
        mov o2, r3
        mov o3, r4
  )";
  draw.pixelProgram = R"(
      exec a
      exec_end b
      clause a
        tfetch r4, r0.xy, t1 implicit
        tfetch r5, r1.xyz, t2 dim=3d
        tfetch r6, r2.xyz, t3 dim=cube
      clause b
        mov o0, r4
        mov o1, r5
        mov o2, r6
        mov o3, r3
  )";
  draw.vertexConstants = PointPlacement(kPoints);
  draw.textures = {{k2D, 1, 4, Texels(1, 16)}, {k3D, 2, 2, Texels(2, 8)}, {kCube, 3, 2, Texels(3, 24)},
                   {k2D, 4, 4, Texels(4, 16)}};
  std::vector<Vec4> expected[4];
  for (uint32_t i = 0; i < kPoints; ++i) {
    const uint32_t x2 = i % 4, y2 = (i / 4) % 4;
    const uint32_t x3 = i % 2, y3 = (i / 2) % 2, z3 = (i / 4) % 2;
    const uint32_t face = i / 4, s = i % 2, t = (i / 2) % 2;
    // 2D and 3D in normalised coordinates; a cube coordinate is (s + 1, t + 1, face).
    const float words[12] = {(x2 + 0.5f) / 4, (y2 + 0.5f) / 4, 0, 0,
                             (x3 + 0.5f) / 2, (y3 + 0.5f) / 2, (z3 + 0.5f) / 2, 0,
                             1.0f + (s + 0.5f) / 2, 1.0f + (t + 0.5f) / 2, float(face), 0};
    for (float w : words) draw.memoryWords.push_back(FloatBits(w));
    expected[0].push_back(Texel(1, x2 + 4 * y2));
    expected[1].push_back(Texel(2, x3 + 2 * y3 + 4 * z3));
    expected[2].push_back(Texel(3, face * 4 + s + 2 * t));
    expected[3].push_back(Texel(4, x2 + 4 * y2));
  }
  const DrawResult result = RunDraw(draw);
  const char* const names[4] = {"pixel 2D", "pixel 3D", "pixel cube", "vertex 2D"};
  ExpectTargets(result, expected, kPoints, names);
}

// A vector kill (x > 5.5) and a scalar kill (x - 1 == 0) discard their points; the others
// write all four colour targets: interpolants, a saturated export, the zero-times-anything
// multiply and a fetched value plus a pixel-shader constant.
TEST_F(ShaderPipeline, KillsDiscardAndColourExportsReachTheirTargets) {
  constexpr uint32_t kPoints = 8;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = R"(
      exec_end a
      clause a
        vfetch r3, r0.x, vf0 fmt=36 stride=1
        mad o62, r0.x, c0, c1
        mov o0, r0
        mad o1, r0.x, c2, c3
        mov o3, r3
  )";
  for (uint32_t i = 0; i < kPoints; ++i) draw.memoryWords.push_back(FloatBits(10.0f * float(i)));
  draw.vertexConstants = PointPlacement(kPoints);
  draw.vertexConstants[2] = {0.25f, 0.25f, 0.25f, 0.25f};
  draw.vertexConstants[3] = {-0.5f, 0.0f, 0.5f, 1.0f};
  draw.pixelProgram = R"(
      exec a
      exec_end b
      clause a
        kill_gt _, r0, c0
        add r2.x, r0, c1
        add _, r0, r0 + kills_eq _, r2.x
      clause b
        mov o0, r0
        mov.sat o1, r1
        mul o2, c2, c3
        add o3, r3, c4
  )";
  draw.pixelConstants = {{0, {5.5f, 1, 1, 1}}, {1, {-1, 0, 0, 0}}, {2, {0, inf, 0, 2}}, {3, {inf, 0, nan, 3}},
                         {4, {9, 8, 7, 6}}};
  // Plain, and with guest memory split over four buffers and the exponent-bits zero test.
  for (const char* preamble : {"", "#define SPLIT_MEMORY\n#define XMUL_BITS\n"}) {
    SCOPED_TRACE(preamble);
    draw.preamble = preamble;
    const DrawResult result = RunDraw(draw);
    for (int target = 0; target < 4; ++target) ASSERT_EQ(result.targets[target].size(), kPoints);
    for (uint32_t i = 0; i < kPoints; ++i) {
      const float x = float(i);
      const bool killed = i == 1 || i >= 6;
      const Vec4 cleared = {kCleared, kCleared, kCleared, kCleared};
      auto sat = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
      const Vec4 expected[4] = {{x, 0, 0, 0}, {sat(x / 4 - 0.5f), sat(x / 4), sat(x / 4 + 0.5f), sat(x / 4 + 1)}, {0, 0, 0, 6},
                                {10 * x + 9, 8, 7, 7}};
      for (int target = 0; target < 4; ++target)
        for (int k = 0; k < 4; ++k) {
          const float want = killed ? cleared[k] : expected[target][k];
          EXPECT_EQ(result.targets[target][i][k], want) << "target " << target << " point " << i << " component " << k;
        }
      if (!killed) {
        EXPECT_FALSE(std::signbit(result.targets[2][i][0])) << i;  // +0, not -0
      }
    }
  }
}

// Every kill form on the device, each discarding its own point: the vector kills (equal, not
// equal, greater or equal, greater) and the scalar ones (not zero, one); points 0 and 3 survive
// and a not-equal test that holds nowhere kills nothing.
TEST_F(ShaderPipeline, EveryKillFormDiscardsItsPoint) {
  constexpr uint32_t kPoints = 8;
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = "exec_end a\nclause a\nmad o62, r0.x, c0, c1\nmov o0, r0\n";
  draw.vertexConstants = PointPlacement(kPoints);
  draw.pixelProgram = R"(
      exec a
      exec b
      exec_end c
      clause a
        seq r2, r0.xxxx, c1
        kill_eq _, r0.xxxx, c0
        kill_ne _, r2.xxxx, c2
        kill_ge _, r0.xxxx, c3
      clause b
        add _, r0, r0 + kills_ne _, r2.y
        add _, r0, r0 + kills_one _, r2.z
        kill_gt _, r2.wwww, c4
        kill_ne _, r0.yyyy, c2
      clause c
        mov o0, r0
  )";
  // r2 = (x == 5, x == 4, x == 6, x == 2).
  draw.pixelConstants = {{0, {1, 1, 1, 1}}, {1, {5, 4, 6, 2}}, {2, {0, 0, 0, 0}}, {3, {7, 7, 7, 7}}, {4, {0.5f, 0.5f, 0.5f, 0.5f}}};
  const DrawResult result = RunDraw(draw);
  ASSERT_EQ(result.targets[0].size(), kPoints);
  for (uint32_t i = 0; i < kPoints; ++i) {
    const bool survives = i == 0 || i == 3;
    const Vec4 want = survives ? Vec4{float(i), 0, 0, 0} : Vec4{kCleared, kCleared, kCleared, kCleared};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(result.targets[0][i][k], want[k]) << "point " << i << " component " << k;
  }
}

// The other sampling forms: a 1D fetch (a 2D sampler at height 0.5), a 2D fetch in texel
// coordinates divided by the fetch constant's size, a texel offset in half texels, and a 1D fetch
// in texel coordinates divided by the bound texture's size.
TEST_F(ShaderPipeline, OneDimensionalUnnormalisedAndOffsetFetches) {
  constexpr uint32_t kPoints = 9;
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = R"(
      exec a
      exec_end b
      clause a
        vfetch r1, r0.x, vf0 fmt=38 stride=8
        vfetch r2, r0.x, vf0 fmt=38 stride=8 offset=4
      clause b
        mad o62, r0.x, c0, c1
        mov o0, r1
        mov o1, r2
  )";
  draw.pixelProgram = R"(
      exec a
      exec_end b
      clause a
        tfetch r4, r0.xy, t1 dim=1d
        tfetch r5, r1.xy, t2 unnorm
        tfetch r6, r0.xy, t3 offx=2 offy=-2
        tfetch r7, r1.xy, t1 dim=1d unnorm
      clause b
        mov o0, r4
        mov o1, r5
        mov o2, r6
        mov o3, r7
  )";
  draw.vertexConstants = PointPlacement(kPoints);
  // The 1D texture's rows are alike, so its row does not matter.
  std::vector<Vec4> rows;
  for (uint32_t i = 0; i < 16; ++i) rows.push_back(Texel(1, i % 4));
  draw.textures = {{k2D, 1, 4, rows}, {k2D, 2, 4, Texels(2, 16)}, {k2D, 3, 4, Texels(3, 16)}};
  draw.fetchDwords[6 * 2 + 2] = 3u | (3u << 13);  // fetch constant 2: 4 x 4 texels
  std::vector<Vec4> expected[4];
  for (uint32_t i = 0; i < kPoints; ++i) {
    const uint32_t x = i % 3, y = 1 + i / 3;
    const float words[8] = {(x + 0.5f) / 4, (y + 0.5f) / 4, 0, 0, x + 0.5f, y + 0.5f, 0, 0};
    for (float w : words) draw.memoryWords.push_back(FloatBits(w));
    expected[0].push_back(Texel(1, x));
    expected[1].push_back(Texel(2, x + 4 * y));
    expected[2].push_back(Texel(3, (x + 1) + 4 * (y - 1)));  // one texel right and up
    expected[3].push_back(Texel(1, x));
  }
  const DrawResult result = RunDraw(draw);
  const char* const names[4] = {"1D", "unnormalised 2D", "offset 2D", "unnormalised 1D"};
  ExpectTargets(result, expected, kPoints, names);
}

// The level of detail: the fetch constant's bias, the register LOD set by setlod, and the
// instruction's own bias added to it, each choosing a level of a two-level texture.
TEST_F(ShaderPipeline, LevelOfDetailFromTheFetchConstantAndTheRegister) {
  constexpr uint32_t kPoints = 4;
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = R"(
      exec a
      exec_end b
      clause a
        vfetch r1, r0.x, vf0 fmt=38 stride=4
      clause b
        mad o62, r0.x, c0, c1
        mov o0, r1
        mov o1, c2
  )";
  draw.vertexConstants = PointPlacement(kPoints);
  draw.vertexConstants[2] = {1, 1, 1, 1};
  draw.pixelProgram = R"(
      exec a
      exec_end b
      clause a
        tfetch r4, r0.xy, t1
        tfetch r5, r0.xy, t2
        setlod r1.x
        tfetch r6, r0.xy, t2 reglod
        tfetch r7, r0.xy, t2 reglod bias=-16
      clause b
        mov o0, r4
        mov o1, r5
        mov o2, r6
        mov o3, r7
  )";
  const Texture twoLevels = {k2D, 1, 2, Texels(5, 4), {{Texel(6, 0)}}};
  draw.textures = {twoLevels, twoLevels};
  draw.textures[1].slot = 2;
  draw.fetchDwords[6 * 1 + 4] = 32u << 12;  // fetch constant 1: LOD bias 1.0 (in 1/32)
  std::vector<Vec4> expected[4];
  for (uint32_t i = 0; i < kPoints; ++i) {
    const uint32_t x = i % 2, y = i / 2;
    for (float w : {(x + 0.5f) / 2, (y + 0.5f) / 2, 0.0f, 0.0f}) draw.memoryWords.push_back(FloatBits(w));
    expected[0].push_back(Texel(6, 0));          // bias 1 from the fetch constant: level 1
    expected[1].push_back(Texel(5, x + 2 * y));  // no bias: level 0
    expected[2].push_back(Texel(6, 0));          // register LOD 1
    expected[3].push_back(Texel(5, x + 2 * y));  // register LOD 1 plus a bias of -1
  }
  const DrawResult result = RunDraw(draw);
  ExpectTargets(result, expected, kPoints, {"target 0", "target 1", "target 2", "target 3"});
}

// Every vertex format against the CPU decoder of the format table: four fetches a draw, each
// exported to an interpolant and written by the pixel shader to its own target; point p reads
// the p-th of three element patterns.
TEST_F(ShaderPipeline, EveryVertexFormatDecodesLikeTheReference) {
  using shader_test::FormatCase;
  const std::vector<FormatCase> cases = shader_test::FormatCases();
  constexpr uint32_t kPoints = 3;
  for (size_t first = 0; first < cases.size(); first += 4) {
    const size_t count = std::min<size_t>(4, cases.size() - first);
    Draw draw;
    draw.points = kPoints;
    draw.vertexProgram = "exec a\nexec_end b\nclause a\n";
    draw.pixelProgram = "exec_end a\nclause a\n";
    std::vector<std::array<std::array<uint32_t, 4>, 3>> patterns;
    for (size_t i = 0; i < count; ++i) {
      const FormatCase& c = cases[first + i];
      draw.vertexProgram += "vfetch r" + std::to_string(1 + i) + ", r0.x, vf0 stride=" + std::to_string(4 * count) +
                            " offset=" + std::to_string(4 * i) + " " + shader_test::FetchOptions(c) + "\n";
      draw.pixelProgram += "mov o" + std::to_string(i) + ", r" + std::to_string(i) + "\n";
      patterns.push_back(shader_test::FormatPatterns(c));
    }
    draw.vertexProgram += "clause b\nmad o62, r0.x, c0, c1\n";
    for (size_t i = 0; i < count; ++i)
      draw.vertexProgram += "mov o" + std::to_string(i) + ", r" + std::to_string(1 + i) + "\n";
    for (uint32_t p = 0; p < kPoints; ++p)
      for (size_t i = 0; i < count; ++i)
        draw.memoryWords.insert(draw.memoryWords.end(), patterns[i][p].begin(), patterns[i][p].end());
    draw.vertexConstants = PointPlacement(kPoints);
    const DrawResult result = RunDraw(draw);
    for (size_t i = 0; i < count; ++i) {
      const FormatCase& c = cases[first + i];
      ASSERT_EQ(result.targets[i].size(), kPoints);
      for (uint32_t p = 0; p < kPoints; ++p) {
        const std::array<float, 4> want = shader_test::ReferenceDecode(c, patterns[i][p].data());
        for (int k = 0; k < 4; ++k) {
          const float got = result.targets[i][p][k];
          if (std::isinf(want[k])) {
            EXPECT_EQ(got, want[k]) << shader_test::FetchOptions(c) << " pattern " << p << " component " << k;
          } else {
            // The division of the normalised forms may be off by an ulp or two on the device.
            EXPECT_NEAR(got, want[k], std::max(1e-30f, 4e-7f * std::abs(want[k])))
                << shader_test::FetchOptions(c) << " pattern " << p << " component " << k;
          }
        }
      }
    }
  }
}

// Under SPLIT_MEMORY guest memory is four buffers of 128 MB: vertex data at the same place in
// each quarter is read from that quarter's buffer, whatever the other quarters hold there.
TEST_F(ShaderPipeline, VertexDataInEachQuarterOfSplitMemory) {
  constexpr uint32_t kPoints = 3;
  constexpr uint32_t kOffsetWords = 0x40;  // the data's place within its quarter
  for (uint32_t quarter = 0; quarter < 4; ++quarter) {
    SCOPED_TRACE("quarter " + std::to_string(quarter));
    Draw draw;
    draw.points = kPoints;
    draw.preamble = "#define SPLIT_MEMORY\n";
    draw.vertexProgram = R"(
        exec a
        exec_end b
        clause a
          vfetch r1, r0.x, vf0 fmt=38 stride=4
        clause b
          mad o62, r0.x, c0, c1
          mov o0, r1
    )";
    draw.pixelProgram = "exec_end a\nclause a\nmov o0, r0\n";
    draw.vertexConstants = PointPlacement(kPoints);
    draw.vertexAddress = quarter * 0x08000000u + kOffsetWords * 4;
    std::vector<Vec4> expected;
    // Each quarter holds its own values at the offset: 100 x quarter + 10 x point + component.
    for (uint32_t q = 0; q < 4; ++q) {
      std::vector<uint32_t>& words = q == 0 ? draw.memoryWords : draw.quarterWords[q - 1];
      words.assign(kOffsetWords, 0);
      for (uint32_t i = 0; i < kPoints; ++i)
        for (uint32_t k = 0; k < 4; ++k) words.push_back(FloatBits(float(100 * q + 10 * i + k)));
    }
    for (uint32_t i = 0; i < kPoints; ++i) {
      const float v = float(100 * quarter + 10 * i);
      expected.push_back({v, v + 1, v + 2, v + 3});
    }
    ExpectTarget(RunDraw(draw).targets[0], expected);
  }
}

// The alpha test of every function against a reference of 0.5, on three points of alpha 0.25,
// 0.5 and 0.75: a point that fails is discarded. Only the low three bits name the function, and
// without ALPHA_TEST nothing is tested.
TEST_F(ShaderPipeline, AlphaTestFunctions) {
  constexpr uint32_t kPoints = 3;
  struct Case {
    uint32_t function;
    std::array<bool, 3> passes;
  };
  const Case cases[] = {
      {0, {false, false, false}}, {1, {true, false, false}}, {2, {false, true, false}}, {3, {true, true, false}},
      {4, {false, false, true}},  {5, {true, false, true}},  {6, {false, true, true}},  {7, {true, true, true}},
  };
  Draw draw;
  draw.points = kPoints;
  draw.vertexProgram = "exec_end a\nclause a\nmad o62, r0.x, c0, c1\nmad o0, r0.x, c2, c3\n";
  draw.pixelProgram = "exec_end a\nclause a\nmov o0, r0\n";
  draw.vertexConstants = PointPlacement(kPoints);
  draw.vertexConstants[2] = {1, 0, 0, 0.25f};
  draw.vertexConstants[3] = {0, 5, 6, 0.25f};  // point i: (i, 5, 6, 0.25 + 0.25 i)
  draw.alphaRef = 0.5f;
  auto check = [&](const DrawResult& result, const std::array<bool, 3>& passes) {
    std::vector<Vec4> expected;
    for (uint32_t i = 0; i < kPoints; ++i)
      expected.push_back(passes[i] ? Vec4{float(i), 5, 6, 0.25f + 0.25f * float(i)} : Vec4{kCleared, kCleared, kCleared, kCleared});
    ExpectTarget(result.targets[0], expected);
  };
  draw.preamble = "#define ALPHA_TEST\n";
  for (const Case& c : cases) {
    SCOPED_TRACE("function " + std::to_string(c.function));
    draw.alphaTest = c.function | 0x18;  // bits above the function are not part of it
    check(RunDraw(draw), c.passes);
  }
  draw.preamble = "";
  draw.alphaTest = 0;
  check(RunDraw(draw), {true, true, true});
}

// The vertex shader's position through the draw's flags: without bit 1 it wrote 1/W; bit 2 says
// x and y were already divided by W and bit 3 the same of z; bit 0 applies posScale (x and y
// scaled, then offset by zw times W). Each point lands on its pixel of a row of eight, or is
// clipped.
TEST_F(ShaderPipeline, PositionFlagsAndViewportScale) {
  constexpr uint32_t kWidth = 8;
  auto centre = [](uint32_t pixel) { return (2.0f * float(pixel) + 1.0f) / float(kWidth) - 1.0f; };
  struct Point {
    Vec4 position;  // as the shader writes it
    int pixel;      // -1: clipped
  };
  struct Case {
    const char* what;
    uint32_t flags;
    Vec4 posScale;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"1/W written", 0, {0, 0, 0, 0},
       {{{2 * centre(1), 0, 0.25f, 0.5f}, 1}, {{2 * centre(6), 0, 0.25f, 0.5f}, 6}}},
      {"W written; posScale unused", 2, {3, 3, 1, 1},
       {{{2 * centre(2), 0, 0.25f, 2}, 2}, {{2 * centre(5), 0, 0.25f, 2}, 5}}},
      // W below 1, so that a y left undivided would be clipped.
      {"x and y divided by W", 2 | 4, {0, 0, 0, 0},
       {{{centre(0), 0.9f, 0.25f, 0.5f}, 0}, {{centre(7), -0.9f, 0.25f, 0.5f}, 7}}},
      {"z divided by W", 2 | 8, {0, 0, 0, 0},
       {{{2 * centre(4), 0, 0.25f, 2}, 4}, {{2 * centre(6), 0, 1.5f, 2}, -1}}},  // z 3 > W 2
      // x' = 0.5 x - 0.25 W, y' = 0.25 y + 0.5 W: y 3 would be clipped scaled by 0.5, y -10
      // without the offset.
      {"posScale", 1 | 2, {0.5f, 0.25f, -0.25f, 0.5f},
       {{{4 * (centre(5) + 0.25f), 3, 0.25f, 2}, 5}, {{4 * (centre(0) + 0.25f), -10, 0.25f, 2}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Draw draw;
    draw.points = kWidth;
    draw.vertices = static_cast<uint32_t>(c.points.size());
    draw.flags = c.flags;
    draw.posScale = c.posScale;
    draw.vertexProgram = R"(
        exec a
        exec_end b
        clause a
          vfetch r1, r0.x, vf0 fmt=38 stride=8
          vfetch r2, r0.x, vf0 fmt=38 stride=8 offset=4
        clause b
          mov o62, r1
          mov o0, r2
    )";
    draw.pixelProgram = "exec_end a\nclause a\nmov o0, r0\n";
    std::vector<Vec4> expected(kWidth, {kCleared, kCleared, kCleared, kCleared});
    for (size_t i = 0; i < c.points.size(); ++i) {
      const Vec4 tag = {float(i + 1), 0, 0, 0};
      for (float w : c.points[i].position) draw.memoryWords.push_back(FloatBits(w));
      for (float w : tag) draw.memoryWords.push_back(FloatBits(w));
      if (c.points[i].pixel >= 0) expected[c.points[i].pixel] = tag;
    }
    ExpectTarget(RunDraw(draw).targets[0], expected);
  }
}

// A rectangle list: the guest gives corners 0, 1 and 2 of each rectangle and corner 3 is corner
// 1 + corner 2 - corner 0, position and interpolants alike; its six vertices are the corners
// 0, 1, 2, 1, 3, 2 of the triangles (0, 1, 2) and (1, 3, 2). Drawn as points that add up,
// rectangle r's corners land on pixels 4r to 4r + 3, corners 1 and 2 twice.
TEST_F(ShaderPipeline, RectangleListsMakeTheFourthCorner) {
  constexpr uint32_t kRectangles = 2;
  Draw draw;
  draw.points = 4 * kRectangles;
  draw.vertices = 6 * kRectangles;
  draw.indexInfo = 1u << 3;
  draw.additive = true;
  draw.vertexProgram = R"(
      exec a
      exec_end b
      clause a
        vfetch r1, r0.x, vf0 fmt=38 stride=4
      clause b
        mad o62, r1.x, c0, c1
        mov o0, r1
  )";
  draw.pixelProgram = "exec_end a\nclause a\nmov o0, r0\n";
  draw.vertexConstants = PointPlacement(4 * kRectangles);
  std::vector<Vec4> expected;
  for (uint32_t r = 0; r < kRectangles; ++r) {
    Vec4 corners[3];
    for (uint32_t k = 0; k < 3; ++k) {
      const float j = float(3 * r + k);
      corners[k] = {float(4 * r + k), 10 * j + 1, j * j, -3 * j + 8 * float(k == 2)};
      for (float w : corners[k]) draw.memoryWords.push_back(FloatBits(w));
    }
    Vec4 fourth;
    for (int i = 0; i < 4; ++i) fourth[i] = corners[1][i] + corners[2][i] - corners[0][i];
    const Vec4* values[4] = {&corners[0], &corners[1], &corners[2], &fourth};
    const float hits[4] = {1, 2, 2, 1};
    for (int k = 0; k < 4; ++k) {
      Vec4 sum;
      for (int i = 0; i < 4; ++i) sum[i] = kCleared + hits[k] * (*values[k])[i];
      expected.push_back(sum);
    }
  }
  ExpectTarget(RunDraw(draw).targets[0], expected);
}

}  // namespace
