/*
 * Builds a small Vulkan setup once and then replays frames of it while reading the calling
 * thread's CPU clock. Make creates the device, two equal images, one render pass, a draw pipeline
 * and a compute pipeline, and leaves them in the Loop that Run later records from, so Run needs a
 * Loop that Make returned true for. Run turns fractional per-frame counts into whole ones, records
 * them into the Loop's command buffers, submits these and waits on one fence before the next frame
 * reuses the buffers. The fractions left over stay in the Loop, so they carry on from one Run to
 * the next.
 */
#include "bench/gpu/plain_loop.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "gpu/renderer/spirv_cache.h"
#include "tests/gpu/point_pipeline.h"

namespace plain_loop {
namespace {

constexpr uint32_t kMostSubmits = 16;  // a frame's; more are merged into the last

// Positions come from gl_VertexIndex alone, so no vertex buffer is bound: index 0 gives (-0.25,
// -0.25), index 1 (0.25, -0.25) and index 2 (-0.25, 0.25). The push block is declared alike in
// both stages and must stay within the 16 bytes of the range in Make.
constexpr const char* kVertex = R"(#version 460
layout(push_constant) uniform Push { vec4 colour; } pc;
void main() {
  gl_Position = vec4(vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 0.5 - 0.25, 0.0, 1.0);
  gl_PointSize = 1.0;
}
)";
constexpr const char* kFragment = R"(#version 460
layout(push_constant) uniform Push { vec4 colour; } pc;
layout(location = 0) out vec4 colour;
void main() { colour = pc.colour; }
)";
// The local size of 8 by 8 is what Run divides the picture by to get its group counts, so the two
// must change together.
constexpr const char* kCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform writeonly image2D target;
void main() { imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
)";

// A compile error goes to stderr and isn't returned; the caller gets whatever words the compiler
// left.
std::vector<uint32_t> Spirv(const char* glsl, int stage) {
  std::vector<uint32_t> spirv;
  std::string error;
  gpu::renderer::CompileGlslToSpirv(spirv, glsl, stage, error, "");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return spirv;
}

// Fills the Loop's handles in dependency order: instance, physical device, device and queue, then
// the command pool, buffers and fence that ToGeneral and Run use.
bool MakeDevice(Loop& loop, std::string& error) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &app;
  if (vkCreateInstance(&instanceInfo, nullptr, &loop.instance) != VK_SUCCESS) {
    error = "vkCreateInstance failed: no Vulkan loader or driver";
    return false;
  }
  // Vulkan's two-call pattern: the first call gives the count, the second fills an array of that
  // size. The count is tested before devices[0] is read below.
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(loop.instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(loop.instance, &count, devices.data());
  if (count == 0) {
    error = "no Vulkan device was found (is lavapipe installed?)";
    return false;
  }
  // The first device is the fallback; the loop replaces it with the first one of CPU type and
  // stops there.
  loop.physical = devices[0];
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      loop.physical = device;
      break;
    }
  }
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(loop.physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(loop.physical, &families, props.data());
  // One queue and one command pool serve draws, dispatches and copies, so a single family must
  // have both bits. A family with graphics or compute alone is passed over.
  const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  uint32_t family = 0;
  while (family < families && (props[family].queueFlags & wanted) != wanted) ++family;
  if (family == families) {
    error = "the Vulkan device has no queue family with graphics and compute";
    return false;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = family;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  if (vkCreateDevice(loop.physical, &deviceInfo, nullptr, &loop.device) != VK_SUCCESS) {
    error = "vkCreateDevice failed";
    return false;
  }
  vkGetDeviceQueue(loop.device, family, 0, &loop.queue);
  VkCommandPoolCreateInfo commandInfo{};
  commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Run resets its command buffers one by one with vkResetCommandBuffer, which is only allowed for
  // buffers from a pool with this flag.
  commandInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  commandInfo.queueFamilyIndex = family;
  vkCreateCommandPool(loop.device, &commandInfo, nullptr, &loop.commands);
  // One buffer for each submission a frame can have; Run clamps its count to the same constant, so
  // its index stays inside this vector.
  loop.buffers.resize(kMostSubmits);
  VkCommandBufferAllocateInfo bufferInfo{};
  bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  bufferInfo.commandPool = loop.commands;
  bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  bufferInfo.commandBufferCount = kMostSubmits;
  vkAllocateCommandBuffers(loop.device, &bufferInfo, loop.buffers.data());
  // With no flags the fence starts unsignalled, as it must be when ToGeneral hands it to its
  // submission.
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  vkCreateFence(loop.device, &fenceInfo, nullptr, &loop.fence);
  return true;
}

// Takes the size from the Loop, so width, height and the device must be set before the call. The
// handles belong to the returned Image.
Image MakeImage(const Loop& loop) {
  Image s;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {loop.width, loop.height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Both images get the same usage: the target is drawn to, written by the compute shader and
  // copied from, and the other image is copied to.
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  vkCreateImage(loop.device, &info, nullptr, &s.image);
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(loop.device, s.image, &needs);
  VkPhysicalDeviceMemoryProperties memory{};
  vkGetPhysicalDeviceMemoryProperties(loop.physical, &memory);
  // Picks the lowest-numbered type whose bit is set in memoryTypeBits, without looking at its
  // property flags. With bits 0110 type 0 is refused and type 1 taken.
  uint32_t type = 0;
  while (type + 1 < memory.memoryTypeCount && !(needs.memoryTypeBits >> type & 1)) ++type;
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  vkAllocateMemory(loop.device, &allocate, nullptr, &s.memory);
  // The memory has to be bound before the view is created below.
  vkBindImageMemory(loop.device, s.image, s.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = s.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(loop.device, &view, nullptr, &s.view);
  return s;
}

// Both images into the general layout the frames use, once.
void ToGeneral(Loop& loop) {
  // Borrows the first frame buffer. The wait at the end makes it free again for Run to reset.
  const VkCommandBuffer buffer = loop.buffers[0];
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(buffer, &begin);
  for (const Image* image : {&loop.target, &loop.other}) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Undefined as the old layout lets the driver drop the contents, which is fine since nothing
    // has been written yet.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image->image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
  }
  vkEndCommandBuffer(buffer);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffer;
  vkQueueSubmit(loop.queue, 1, &submit, loop.fence);
  vkWaitForFences(loop.device, 1, &loop.fence, VK_TRUE, UINT64_MAX);
  // Back to unsignalled, because Run passes the same fence to its first frame's last submission.
  vkResetFences(loop.device, 1, &loop.fence);
}

// Adds a frame's share to the debt, hands out the whole part and keeps the fraction. With 2.5 a
// frame, starting from 0, the calls give 2 (0.5 kept), then 3 (0 kept), then 2 again.
uint32_t Take(double& owed, double perFrame) {
  owed += perFrame;
  const uint32_t n = static_cast<uint32_t>(owed);
  owed -= n;
  return n;
}

}  // namespace

bool Make(Loop& loop, uint32_t width, uint32_t height, std::string& error) {
  loop.width = width;
  loop.height = height;
  if (!MakeDevice(loop, error)) return false;
  const VkDevice device = loop.device;
  // Needs the size and device set above; ToGeneral in turn needs both images.
  loop.target = MakeImage(loop);
  loop.other = MakeImage(loop);
  ToGeneral(loop);
  VkAttachmentDescription colour{};
  colour.format = VK_FORMAT_R8G8B8A8_UNORM;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  // Loading keeps what earlier passes and dispatches left in the target, so it must already hold a
  // defined layout when a pass begins.
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Starting and ending in the general layout matches what ToGeneral set, so passes, dispatches
  // and copies can follow one another with no layout transition.
  colour.initialLayout = colour.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkRenderPassCreateInfo passInfo{};
  passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  passInfo.attachmentCount = 1;
  passInfo.pAttachments = &colour;
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  if (vkCreateRenderPass(device, &passInfo, nullptr, &loop.pass) != VK_SUCCESS) {
    error = "vkCreateRenderPass failed";
    return false;
  }
  VkFramebufferCreateInfo fb{};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = loop.pass;
  fb.attachmentCount = 1;
  fb.pAttachments = &loop.target.view;
  fb.width = width;
  fb.height = height;
  fb.layers = 1;
  vkCreateFramebuffer(device, &fb, nullptr, &loop.framebuffer);

  // Glslang has to be initialised before the first Spirv call below.
  gpu::renderer::InitializeGlslang();
  // 16 bytes are the one vec4 of the push block. Run's vkCmdPushConstants has to name the same two
  // stages and stay in this range.
  const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  vkCreatePipelineLayout(device, &layoutInfo, nullptr, &loop.drawLayout);
  const VkShaderModule vs = vk_harness::ShaderModule(Spirv(kVertex, gpu::renderer::kGlslangVertex), device);
  const VkShaderModule fs = vk_harness::ShaderModule(Spirv(kFragment, gpu::renderer::kGlslangFragment), device);
  // Blending is off and the mask 0xF writes all four channels.
  const VkPipelineColorBlendAttachmentState blend{VK_FALSE, {}, {}, {}, {}, {}, {}, 0xF};
  loop.draw = vk_harness::PointListPipeline(loop.drawLayout, loop.pass, vs, fs, width, {blend}, device);

  const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                             nullptr};
  VkDescriptorSetLayoutCreateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setInfo.bindingCount = 1;
  setInfo.pBindings = &binding;
  vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &loop.setLayout);
  // Room for exactly one set with one storage image, which is all that is allocated from the pool.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  vkCreateDescriptorPool(device, &poolInfo, nullptr, &loop.pool);
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = loop.pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &loop.setLayout;
  vkAllocateDescriptorSets(device, &allocate, &loop.set);
  // A storage image uses no sampler, hence the null handle. The layout must be the one the image
  // is in when a dispatch runs.
  const VkDescriptorImageInfo image{VK_NULL_HANDLE, loop.target.view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = loop.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  VkPipelineLayoutCreateInfo computeInfo{};
  computeInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  computeInfo.setLayoutCount = 1;
  computeInfo.pSetLayouts = &loop.setLayout;
  vkCreatePipelineLayout(device, &computeInfo, nullptr, &loop.computeLayout);
  VkComputePipelineCreateInfo pipeline{};
  pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline.stage.module = vk_harness::ShaderModule(Spirv(kCompute, gpu::renderer::kGlslangCompute), device);
  pipeline.stage.pName = "main";
  pipeline.layout = loop.computeLayout;
  vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &loop.compute);
  // Both pipelines are tested together here, after the last one is created, and either being null
  // fails the whole setup.
  if (loop.draw == VK_NULL_HANDLE || loop.compute == VK_NULL_HANDLE) {
    error = "the plain loop's pipelines weren't made";
    return false;
  }
  return true;
}

// Each frame is recorded, submitted and waited for before the next begins, so one set of buffers
// and one fence are enough. The counts left in loop.owed change with every frame.
Cpu Run(Loop& loop, uint32_t frames, const Counts& counts) {
  Counts& owed = loop.owed;
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  // One barrier description serves all dispatches and copies: earlier writes are made visible to
  // later reads and writes.
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  const double start = ThreadCpuMs();
  double waited = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t d = Take(owed.draws, counts.draws);
    // Draws need a pass to be recorded in, so a frame with draws gets at least one even when the
    // passes owed are still a fraction. With 0.5 passes and 3 draws a frame, the first frame takes
    // 0 and is raised to 1; the debt of 0.5 stays as it was.
    const uint32_t p = std::max(Take(owed.passes, counts.passes), d != 0 ? 1u : 0u);
    const uint32_t n = Take(owed.dispatches, counts.dispatches), c = Take(owed.copies, counts.copies);
    // At least one submission is needed even for an empty frame, since the last one signals the
    // fence waited for below. A count above the limit is cut, 40 to 16 for instance, and the cut
    // part isn't owed to later frames.
    const uint32_t s = std::clamp(Take(owed.submits, counts.submits), 1u, kMostSubmits);
    // Submission j records the passes from p * j / s on; the last also the dispatches and copies.
    for (uint32_t j = 0; j < s; ++j) {
      const VkCommandBuffer buffer = loop.buffers[j];
      vkResetCommandBuffer(buffer, 0);
      VkCommandBufferBeginInfo begin{};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vkBeginCommandBuffer(buffer, &begin);
      // The integer bounds join up, so no pass is lost or recorded twice: 5 passes over 2
      // submissions give 0 to 1 and 2 to 4. With 1 pass over 4 submissions the first three buffers
      // hold no pass but are still submitted.
      for (uint32_t i = p * j / s; i < p * (j + 1) / s; ++i) {
        VkRenderPassBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        info.renderPass = loop.pass;
        info.framebuffer = loop.framebuffer;
        info.renderArea = {{0, 0}, {loop.width, loop.height}};
        vkCmdBeginRenderPass(buffer, &info, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, loop.draw);
        // Stepping by the pass count deals the draws out in turn: 7 draws over 3 passes give pass
        // 0 the draws 0, 3 and 6, pass 1 the draws 1 and 4, and pass 2 the draws 2 and 5.
        for (uint32_t k = i; k < d; k += p) {
          // The red value differs from one draw to the next in the frame and repeats after 256.
          const float colour[4] = {static_cast<float>(k & 255) / 255.0f, 0, 0, 1};
          vkCmdPushConstants(buffer, loop.drawLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             16, colour);
          vkCmdDraw(buffer, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(buffer);
      }
      const bool last = j + 1 == s;
      for (uint32_t i = 0; last && i < n; ++i) {
        // Dispatches write the same image as the passes and as each other, so each one waits for
        // the work before it.
        vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, loop.compute);
        vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, loop.computeLayout, 0, 1, &loop.set, 0,
                                nullptr);
        // Counts are in groups of 8 by 8 pixels: 1280 x 720 gives 160 x 90 groups.
        vkCmdDispatch(buffer, loop.width / 8, loop.height / 8, 1);
      }
      for (uint32_t i = 0; last && i < c; ++i) {
        // The copy reads the target, so the writes of the passes and dispatches must be finished
        // and visible first.
        vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        VkImageCopy region{};
        region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.extent = {loop.width, loop.height, 1};
        vkCmdCopyImage(buffer, loop.target.image, VK_IMAGE_LAYOUT_GENERAL, loop.other.image, VK_IMAGE_LAYOUT_GENERAL,
                       1, &region);
      }
      vkEndCommandBuffer(buffer);
      VkSubmitInfo submit{};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &buffer;
      // Only the last submission carries the fence. All go to one queue in order, and a fence's
      // signal also covers the submissions before it, so one wait frees all the buffers for
      // re-recording.
      vkQueueSubmit(loop.queue, 1, &submit, last ? loop.fence : VK_NULL_HANDLE);
    }
    // The thread's CPU clock stands still while the thread sleeps, so this measures the CPU spent
    // inside the wait and not how long the wait lasted.
    const double waitStart = ThreadCpuMs();
    vkWaitForFences(loop.device, 1, &loop.fence, VK_TRUE, UINT64_MAX);
    waited += ThreadCpuMs() - waitStart;
    vkResetFences(loop.device, 1, &loop.fence);
  }
  // Returns zeros before the divisions below would divide by 0.
  if (frames == 0) return {};
  return {(ThreadCpuMs() - start) / frames, waited / frames};
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes its own copy of the values because nth_element reorders them.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 != 0) return values[middle];
  // For an even count nth_element leaves the upper middle value at `middle` and nothing larger
  // before it, so the largest of the front part is the lower middle one. For 4, 1, 3, 2 these are
  // 3 and 2, giving 2.5.
  return (values[middle] + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

}  // namespace plain_loop
