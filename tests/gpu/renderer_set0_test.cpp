// Set 0 as a draw reads it on lavapipe: the four parts of guest memory after WatchRange has
// brought the CPU's words into the GPU copy, binding 1's constants at the slot's dynamic
// offset and binding 2's ring bytes at the offset the renderer hands a shader.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/upload_ring.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/point_pipeline.h"
#include "tests/gpu/renderer_harness.h"
#include "tools/shader_compile/shader_compile.h"

namespace gpu::renderer {
namespace {

// One point each into an R32_UINT row: points 0-3 a guest word named by constant i, point 4
// the ring word named by constant 4.
constexpr const char* kVertex = R"(#version 460
layout(set = 0, binding = 0, std430) readonly buffer SharedMemory { uint words[]; } part0;
layout(set = 0, binding = 13, std430) readonly buffer SharedMemory1 { uint words[]; } part1;
layout(set = 0, binding = 14, std430) readonly buffer SharedMemory2 { uint words[]; } part2;
layout(set = 0, binding = 15, std430) readonly buffer SharedMemory3 { uint words[]; } part3;
layout(set = 0, binding = 1, std140) uniform XenosConstants { uvec4 c[574]; } constants;
layout(set = 0, binding = 2, std430) readonly buffer RingMemory { uint words[]; } ring;
layout(location = 0) flat out uint value;
uint memLoad(uint w) {
  uint i = w & 0x1FFFFFFu;
  switch (w >> 25) {
    case 0u: return part0.words[i];
    case 1u: return part1.words[i];
    case 2u: return part2.words[i];
    default: return part3.words[i];
  }
}
void main() {
  uint i = uint(gl_VertexIndex);
  value = i < 4u ? memLoad(constants.c[i].x) : ring.words[constants.c[4].x];
  gl_Position = vec4((float(i) + 0.5) / 2.5 - 1.0, 0.0, 0.0, 1.0);
  gl_PointSize = 1.0;
}
)";
// The value passes flat and unconverted into an integer attachment, so the test can compare exact
// bits. The image holds one channel, so only the first component of the uvec4 is stored.
constexpr const char* kFragment = R"(#version 460
layout(location = 0) flat in uint value;
layout(location = 0) out uvec4 color;
void main() { color = uvec4(value); }
)";
// The image width and the vertex count. The vertex shader's 2.5 is half of it and must change with
// it: point 0 lands at x = 0.5 / 2.5 - 1 = -0.8, which in a row of 5 pixels is 0.5, the centre of
// pixel 0; point 4 lands at 0.8, the centre of pixel 4.
constexpr uint32_t kPoints = 5;

// The one-row image the points are drawn into, with what a render pass needs to reach it. Plain
// handles without a destructor: the holder passes them to DestroyTarget once the GPU has finished
// with them.
struct Target {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

// Builds the target in the order the handles depend on each other: the image, its memory, the
// view, the pass, then the framebuffer. Image, view and attachment share info.format, as the
// framebuffer needs them to agree.
Target MakeTarget() {
  const VkDevice device = vk_harness::SharedContext().device;
  Target t;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R32_UINT;
  info.extent = {kPoints, 1, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Drawn to as an attachment, then copied out when the test reads the pixels back.
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  vkCreateImage(device, &info, nullptr, &t.image);
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(device, t.image, &needs);
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device, &allocate, nullptr, &t.memory);
  // The memory has to be bound before a view of the image can be created.
  vkBindImageMemory(device, t.image, t.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = t.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(device, &view, nullptr, &t.view);
  VkAttachmentDescription attachment{};
  attachment.format = info.format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  // The clear gives each pixel a known 0, so a point that missed its pixel reads as 0, which none
  // of the expected values is.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // GENERAL allows the transfer read that follows the pass. The initial layout stays UNDEFINED
  // (zero), which is fine because the clear discards the old contents.
  attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  // Makes the colour writes visible to a copy recorded after the pass. Without it the implicit
  // external dependency applies, which makes nothing visible to transfer reads.
  VkSubpassDependency done{};
  done.srcSubpass = 0;
  done.dstSubpass = VK_SUBPASS_EXTERNAL;
  done.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  done.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  done.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  done.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass.attachmentCount = 1;
  pass.pAttachments = &attachment;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  pass.dependencyCount = 1;
  pass.pDependencies = &done;
  vkCreateRenderPass(device, &pass, nullptr, &t.pass);
  VkFramebufferCreateInfo framebuffer{};
  framebuffer.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  framebuffer.renderPass = t.pass;
  framebuffer.attachmentCount = 1;
  framebuffer.pAttachments = &t.view;
  framebuffer.width = kPoints;
  framebuffer.height = 1;
  framebuffer.layers = 1;
  vkCreateFramebuffer(device, &framebuffer, nullptr, &t.framebuffer);
  return t;
}

// Releases users before what they use: the framebuffer before its pass and view, the image before
// its memory. The GPU must be done with all of them.
void DestroyTarget(Target& t) {
  const VkDevice device = vk_harness::SharedContext().device;
  vkDestroyFramebuffer(device, t.framebuffer, nullptr);
  vkDestroyRenderPass(device, t.pass, nullptr);
  vkDestroyImageView(device, t.view, nullptr);
  vkDestroyImage(device, t.image, nullptr);
  vkFreeMemory(device, t.memory, nullptr);
}

TEST(RendererSet0, ADrawReadsGuestMemoryAndTheRingThroughIt) {
  vk_harness::RequireDevice();
  // A fatal failure inside a helper returns only from that helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  guard::Init();
  platform::InstallCrashHandlers(guard::OnHostFault, nullptr);
  bool ready = false;
  // The result is carried out through `ready` because an ASSERT inside the lambda would leave only
  // the lambda.
  renderer_harness::OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  ASSERT_TRUE(TheRenderer().splitMemory);  // lavapipe: the shaders read four parts
  const VkDevice device = vk_harness::SharedContext().device;
  const shader_compile::CompileResult vs = shader_compile::CompileAndValidate(kVertex, shader_compile::Stage::Vertex);
  const shader_compile::CompileResult fs =
      shader_compile::CompileAndValidate(kFragment, shader_compile::Stage::Fragment);
  ASSERT_TRUE(vs.ok) << vs.log;
  ASSERT_TRUE(fs.ok) << fs.log;
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  // The pipeline layout is made from the renderer's own set layout, so the set from Set0ForSlot
  // can be bound with it below.
  layoutInfo.pSetLayouts = &Set0().layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), VK_SUCCESS);
  Target target = MakeTarget();
  const VkShaderModule vsModule = vk_harness::ShaderModule(vs.spirv), fsModule = vk_harness::ShaderModule(fs.spirv);
  VkPipelineColorBlendAttachmentState writeAll{};
  // Blending stays off from the zeroed struct; an integer attachment can't be blended.
  writeAll.colorWriteMask = 0xF;
  const VkPipeline pipeline = vk_harness::PointListPipeline(layout, target.pass, vsModule, fsModule, kPoints, {writeAll});
  ASSERT_NE(pipeline, VK_NULL_HANDLE);

  // Word 0 and words of parts 1, 2 and 3, as the CPU writes them; the copy has none of them yet.
  const uint32_t words[4] = {0, 0x2000000, 0x4000005, 0x6000007};
  // One distinct value for each part, so a mixed-up binding shows. memLoad takes the part from w
  // >> 25 and the index from the low 25 bits: 0x4000005 is word 5 of part 2, 0x6000007 word 7 of
  // part 3.
  const uint32_t values[4] = {0xC0FFEE00u, 0xC0FFEE01u, 0xC0FFEE02u, 0xC0FFEE03u};
  for (int i = 0; i < 4; ++i)
    *reinterpret_cast<volatile uint32_t*>(SharedMemory().physicalHost + uint64_t{words[i]} * 4) = values[i];
  constexpr uint32_t kRingValue = 0x5EED5EEDu;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    // Done with the command buffer open but before the render pass begins, since copies can't be
    // recorded inside one. Word indices become byte addresses: 0x6000007 is watched at 0xB800001C.
    for (uint32_t w : words) WatchRange(0xA0000000u + w * 4, 4);
    // Each slot's region starts 16 MB after the last. The 80 bytes of constants at 256 end at 336,
    // short of the ring word at 512, and 256 meets the strictest uniform offset alignment Vulkan
    // lets a device ask for.
    const uint64_t region = uint64_t{Slots().current} << 24;
    const uint64_t constantsAt = region + 256;
    const uint64_t bytesAt = region + 512;
    uint8_t* ring = TheUploadRing().mapping;
    std::memcpy(ring + bytesAt, &kRingValue, 4);
    // Five uvec4s, the only ones of the block's 574 the shader reads. c[i].x is element 4 * i, so
    // c[4].x is element 16.
    uint32_t constants[4 * 5] = {};
    for (int i = 0; i < 4; ++i) constants[4 * i] = words[i];
    // The shader indexes the ring in words, so the byte offset is divided by 4.
    constants[16] = ShaderRingOffset(bytesAt) / 4;
    std::memcpy(ring + constantsAt, constants, sizeof constants);
    const VkCommandBuffer c = Slots().open;
    VkClearValue clear{};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = target.pass;
    begin.framebuffer = target.framebuffer;
    begin.renderArea = {{0, 0}, {kPoints, 1}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(c, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDescriptorSet set = Set0ForSlot(Slots().current);
    // The set is bound with exactly one dynamic offset, that of binding 1; it moves the constants
    // block to constantsAt.
    const uint32_t dynamicOffset = ConstantsDynamicOffset(constantsAt);
    vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 1, &dynamicOffset);
    vkCmdDraw(c, kPoints, 1, 0, 0);
    vkCmdEndRenderPass(c);
    // Waiting here lets the code below read the image and destroy the pipeline without the GPU
    // still using them.
    SubmitAndWaitIdle();
  });
  const std::vector<uint8_t> pixels = renderer_harness::ReadImage(target.image, kPoints, 1, 4);
  uint32_t read[kPoints];
  std::memcpy(read, pixels.data(), sizeof read);
  // The word index in the message tells which part failed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], values[i]) << "word " << std::hex << words[i];
  EXPECT_EQ(read[4], kRingValue);

  vkDestroyPipeline(device, pipeline, nullptr);
  vkDestroyShaderModule(device, vsModule, nullptr);
  vkDestroyShaderModule(device, fsModule, nullptr);
  vkDestroyPipelineLayout(device, layout, nullptr);
  DestroyTarget(target);
  // Taken last, so messages raised by the destroy calls fail the test too.
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace gpu::renderer
