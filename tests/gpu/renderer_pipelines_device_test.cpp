// Shaders and pipelines on the harness's lavapipe device with the validation layer: set 1's
// layouts and the push-descriptor limit, real pipelines from translated shader pairs over a
// set of keys, a vertex shader whose text fails, and the black check's shader and its line.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <byteswap.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer/black_check.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/pipeline_build.h"
#include "gpu/renderer/pipeline_layouts.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/support/stderr_capture.h"
#include "video/testing.h"

namespace gpu::renderer {
namespace {

using renderer_harness::OnCommandProcessor;
using test_support::StderrCapture;

// Runs shader, layout and pipeline code against a real Vulkan device that the first test brings up
// and the later ones share. What bring-up wrote to stderr stays in this string, because the black
// check test looks in it for the line that says the check is on. Loading shaders and making
// layouts go through OnCommandProcessor, while pipelines are built directly on the test's thread.
// Work the tests send straight to the queue is submitted with the queue mutex held. Each test ends
// by turning any validation messages into failures.
std::string g_setupLog;

void ExpectNoValidationMessages() {
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    // A static is initialised once per process, so bring-up runs in the first test only; if it
    // failed, each later test stops below with the same log.
    static const bool ready = [] {
      StderrCapture capture;
      bool up = false;
      OnCommandProcessor([&] { up = renderer_harness::BringUp(); });
      g_setupLog = capture.Take();
      return up;
    }();
    ASSERT_TRUE(ready) << g_setupLog;
  }
};

std::unique_ptr<Shader> WithTextures(uint32_t type, uint32_t t2d, uint32_t t3d, uint32_t cube) {
  auto shader = std::make_unique<Shader>();
  shader->type = type;
  // Built from the masks so that shaders of one type with the same slots get the same key: vsA and
  // vsB are both 0x5007. The arithmetic is 32-bit and wraps, so widePs, with a full 2D mask and
  // one 3D slot, gets 0x5000 - 7 + 13 + 1, also 0x5007.
  shader->key = 0x5000 + t2d * 7 + t3d * 13 + cube * 17 + type;
  shader->translation.ok = true;
  shader->translation.textures2D = t2d;
  shader->translation.textures3D = t3d;
  shader->translation.texturesCube = cube;
  return shader;
}

TEST_F(DeviceTest, LayoutsBySampledSlots) {
  auto vsA = WithTextures(0, 0x1, 0, 0), psA = WithTextures(1, 0x5, 0x2, 0);
  auto vsB = WithTextures(0, 0x1, 0, 0), psB = WithTextures(1, 0x5, 0x2, 0);
  auto none = WithTextures(0, 0, 0, 0), nonePs = WithTextures(1, 0, 0, 0);
  // 33 bindings: more than lavapipe's 32 push descriptors.
  auto wide = WithTextures(0, 0, 0, 0), widePs = WithTextures(1, 0xFFFFFFFF, 0x1, 0);
  ShaderLayouts* a = nullptr;
  ShaderLayouts* b = nullptr;
  ShaderLayouts* empty = nullptr;
  // Starts out non-null, so the null expected below can only come from the call.
  ShaderLayouts* refused = reinterpret_cast<ShaderLayouts*>(1);
  StderrCapture capture;
  OnCommandProcessor([&] {
    a = GetPipelineLayout(vsA.get(), psA.get());
    b = GetPipelineLayout(vsB.get(), psB.get());
    empty = GetPipelineLayout(none.get(), nonePs.get());
    refused = GetPipelineLayout(wide.get(), widePs.get());
    GetPipelineLayout(none.get(), widePs.get());  // the same combination by another pair
    GetPipelineLayout(wide.get(), widePs.get());
  });
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);  // same slots as the same kinds: one record
  EXPECT_NE(a->pipelineLayout, VK_NULL_HANDLE);
  EXPECT_EQ(a->vertexMasks[0], 0x1u);
  // Index 0 is the 2D mask and index 1 the 3D mask: 0x5 is slots 0 and 2, 0x2 is slot 1.
  EXPECT_EQ(a->pixelMasks[0], 0x5u);
  EXPECT_EQ(a->pixelMasks[1], 0x2u);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty->pipelineLayout, VK_NULL_HANDLE);
  EXPECT_EQ(refused, nullptr);
  // The line names the pair that was refused first; the two later calls with the same masks add
  // nothing.
  const std::string line = "[renderer] vs_" + fmt::format("{:016x}", wide->key) + " ps_" +
                           fmt::format("{:016x}", widePs->key) +
                           " sample 33 textures, more than the 32 push descriptors this device takes: their draws "
                           "are skipped\n";
  EXPECT_EQ(capture.Take(), line);

  // The binding list: one binding for a slot both stages sample, with both stage flags.
  const std::vector<VkDescriptorSetLayoutBinding> bindings = TextureBindings({0x1, 0, 0, 0x5, 0x2, 0});
  ASSERT_EQ(bindings.size(), 3u);
  EXPECT_EQ(bindings[0].binding, 0u);
  EXPECT_EQ(bindings[0].stageFlags,
            static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
  EXPECT_EQ(bindings[1].binding, 2u);
  EXPECT_EQ(bindings[1].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_FRAGMENT_BIT));
  // 3D slots follow the 32 2D ones, so 3D slot 1 is binding 32 + 1.
  EXPECT_EQ(bindings[2].binding, 33u);
  EXPECT_EQ(bindings[2].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
  ExpectNoValidationMessages();
}

std::vector<uint32_t> GuestWords(std::string_view program) {
  std::vector<uint32_t> words = shader_test::Assemble(program);
  for (uint32_t& w : words) w = bswap_32(w);
  return words;
}

// Loads a program and returns the shader that this made current. The pointer is picked up in the
// same command-processor call, before another load can replace the current one; it belongs to the
// shader cache, so the caller must not free it.
Shader* Loaded(uint32_t type, std::string_view program) {
  const std::vector<uint32_t> words = GuestWords(program);
  Shader* shader = nullptr;
  OnCommandProcessor([&] {
    LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
    shader = type == 0 ? Shaders().currentVertex : Shaders().currentPixel;
  });
  return shader;
}

// Builds one pipeline at once on the calling thread. A failed build also sets `ready` and leaves a
// null handle, so callers have to look at the handle to tell success from failure.
VkPipeline Build(const PipelineKey& key, VkPipelineLayout layout, Shader* vertex, Shader* pixel) {
  PipelineJob job{std::make_shared<PendingPipeline>(), key, layout, vertex, pixel};
  BuildPipeline(job);
  EXPECT_TRUE(job.pending->ready);
  return job.pending->pipeline;
}

TEST_F(DeviceTest, RealPipelinesFromTranslatedPairs) {
  // Both stages sample 2D slot 1 and the pixel stage 3D slot 2 as well, so the layout has to serve
  // a slot shared between stages and textures of two kinds.
  Shader* vertex = Loaded(0,
                          "exec_end a\nclause a\nmad o62, r0.x, c0, c1\nmov o0, r0\nmov o1, r0\nmov o5, r0\n"
                          "tfetch r2, r0.xy, t1\n");
  Shader* pixel = Loaded(1,
                         "exec a\nexec_end b\nclause a\ntfetch r4, r0.xy, t1 implicit\n"
                         "tfetch r5, r1.xyz, t2 dim=3d\nclause b\nmov o0, r4\nmul o2, r5, c2\n");
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  ASSERT_TRUE(vertex->translation.ok) << vertex->translation.error;
  ASSERT_TRUE(pixel->translation.ok) << pixel->translation.error;
  ShaderLayouts* layouts = nullptr;
  OnCommandProcessor([&] { layouts = GetPipelineLayout(vertex, pixel); });
  ASSERT_NE(layouts, nullptr);

  PipelineKey base;
  base.vertexShader = vertex->key;
  base.pixelShader = pixel->key;
  base.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  base.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  base.blend[0] = base.blend[1] = base.blend[2] = base.blend[3] = 0xFFFFFFFF;
  // Four bits a target, so 0xF is target 0 alone and the 0xF0F used below is targets 0 and 2, with
  // slot 1 left empty between them.
  base.colorWriteMask = 0xF;
  std::vector<PipelineKey> keys(1, base);
  PipelineKey k = base;
  k.colorFormats[2] = VK_FORMAT_R16G16B16A16_SFLOAT;
  k.colorWriteMask = 0xF0F;
  // Target 0 gets the word 0x00010706 and target 2 gets 0x00000864, so one pipeline carries two
  // different blend states, which Vulkan allows only with its independentBlend feature.
  k.blend[0] = 6u | 0u << 5 | 7u << 8 | 1u << 16 | 0u << 21 | 0u << 24;
  k.blend[2] = 4u | 3u << 5 | 8u << 8;
  keys.push_back(k);
  k = base;
  k.depthFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  k.depthControl = 1u | 1u << 1 | 1u << 2 | 3u << 4 | 7u << 8 | 2u << 14 | 1u << 7 | 1u << 20;
  k.stateBits = 2u | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5;  // back culling, clockwise, clamp, bias, alpha test
  keys.push_back(k);
  k = base;
  k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  // Restart goes with the strip: for list topologies Vulkan allows it only with an extra feature.
  k.primitiveRestart = 1;
  k.depthFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  k.depthControl = 1u << 1 | 4u << 4;
  keys.push_back(k);
  const uint64_t built = PipelinesBuilt.load();
  for (const PipelineKey& key : keys) EXPECT_NE(Build(key, layouts->pipelineLayout, vertex, pixel), VK_NULL_HANDLE);
  EXPECT_EQ(PipelinesBuilt.load(), built + keys.size());
  // The vertex module is made once; the fragment variants once each (the last two share one).
  EXPECT_TRUE(vertex->vertexModuleTried);
  EXPECT_EQ(pixel->fragmentVariants.size(), 3u);
  ExpectNoValidationMessages();
}

TEST_F(DeviceTest, AVertexShaderThatFailsIsToldOnceAndNeverRetried) {
  auto vertex = std::make_unique<Shader>();
  vertex->type = 0;
  vertex->key = 0xBAD0000000000001ull;
  vertex->translation.ok = true;
  vertex->translation.glsl = "#version 460\nvoid main() { gl_Position = nothing; }\n";
  auto pixel = WithTextures(1, 0, 0, 0);
  pixel->translation.glsl = "#version 460\nvoid main() {}\n";
  PipelineKey key;
  key.vertexShader = vertex->key;
  key.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  StderrCapture capture;
  // No layout is needed: the vertex shader fails before a pipeline could be made with one.
  EXPECT_EQ(Build(key, VK_NULL_HANDLE, vertex.get(), pixel.get()), VK_NULL_HANDLE);
  // A different key asks for a second pipeline, so only a failure remembered on the shader itself
  // can keep the compile error from being logged twice.
  key.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  EXPECT_EQ(Build(key, VK_NULL_HANDLE, vertex.get(), pixel.get()), VK_NULL_HANDLE);
  const std::string text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "[renderer] vs_bad0000000000001: GLSL compile failed:\n"), 1u) << text;
  EXPECT_NE(text.find("'nothing' : undeclared identifier"), std::string::npos) << text;
  EXPECT_TRUE(pixel->fragmentVariants.empty());  // never reached
  ExpectNoValidationMessages();
}

// An RGBA8 storage image of the test's texels, in the general layout.
struct TestImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// Makes the image and fills it from `texels`, which must hold width * height values, since the
// copy region covers the whole image.
TestImage MakeImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels) {
  const VkDevice device = vk_harness::SharedContext().device;
  TestImage t;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  vkCreateImage(device, &info, nullptr, &t.image);
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(device, t.image, &needs);
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = vk_harness::MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device, &allocation, nullptr, &t.memory);
  vkBindImageMemory(device, t.image, t.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = t.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(device, &view, nullptr, &t.view);

  vk_harness::Buffer staging = vk_harness::CreateBuffer(texels.size() * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memcpy(staging.mapped, texels.data(), texels.size() * 4);
  // Vulkan wants submissions to one queue to come from one thread at a time, which this mutex
  // provides.
  std::lock_guard queue(video::QueueMutex());
  vk_harness::SubmitOnce([&](VkCommandBuffer c) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The general layout serves both the copy and the later storage access, so no second
    // transition is needed. Starting from undefined is fine because the copy overwrites the whole
    // image.
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = t.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(c, staging.buffer, t.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  });
  vk_harness::DestroyBuffer(staging);
  return t;
}

// Records the black check of `image` into `c`, counting into `entry`.
void RecordBlackCheck(VkCommandBuffer c, const TestImage& image, uint32_t width, uint32_t height, uint32_t entry) {
  const BlackCheck& check = TheBlackCheck();
  VkMemoryBarrier before{};
  before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  // Covers what was written beforehand: the texels by transfer and the counters' starting values
  // by the CPU.
  before.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
  before.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
  vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, check.pipeline.pipeline);
  VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, image.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo bufferInfo{check.buffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet writes[2]{};
  for (VkWriteDescriptorSet& w : writes) {
    // dstSet stays null: push descriptors go into the command buffer and use no allocated set.
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.descriptorCount = 1;
  }
  writes[0].dstBinding = 0;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[0].pImageInfo = &imageInfo;
  writes[1].dstBinding = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[1].pBufferInfo = &bufferInfo;
  Vk().cmdPushDescriptorSet(c, VK_PIPELINE_BIND_POINT_COMPUTE, check.pipeline.layout, 0, 2, writes);
  const uint32_t push[3] = {width, height, entry};
  vkCmdPushConstants(c, check.pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
  // Rounded up to whole 8 by 8 groups: 20 x 12 gives 27 / 8 = 3 by 19 / 8 = 2, so the pixels past
  // the last full group are checked too.
  vkCmdDispatch(c, (width + 7) / 8, (height + 7) / 8, 1);
  VkMemoryBarrier after{};
  after.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  // Without this the CPU might read the counters before the shader's additions are visible to it.
  after.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  after.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &after, 0, nullptr,
                       0, nullptr);
}

// Run with DFMNW_BLACK_CHECK=1.
TEST_F(DeviceTest, BlackCheckCountsLitPixels) {
  EXPECT_NE(g_setupLog.find("[black] DFMNW_BLACK_CHECK: every present's front image is checked; an all-zero one is "
                            "logged as [black]\n"),
            std::string::npos)
      << g_setupLog;
  ASSERT_NE(TheRenderer().blackCheckResults, nullptr);
  ASSERT_NE(TheBlackCheck().pipeline.pipeline, VK_NULL_HANDLE);
  auto* counters = const_cast<uint32_t*>(TheRenderer().blackCheckResults);
  constexpr uint32_t kWidth = 20, kHeight = 12;  // groups cut at the edges
  std::vector<uint32_t> texels(kWidth * kHeight, 0xFF000000);  // alpha alone doesn't count
  const TestImage black = MakeImage(kWidth, kHeight, texels);
  texels[0] = 0x00000001;                      // red in the first group
  // Pixel (7, 5), still inside the first 8 by 8 group; the next one is (19, 11), the image's last
  // pixel.
  texels[5 * kWidth + 7] = 0x00000100;         // green, same group
  texels[11 * kWidth + 19] = 0x00010000;       // blue, in the last group
  const TestImage lit = MakeImage(kWidth, kHeight, texels);
  // A start other than zero shows that the shader adds to the counter: three lit pixels make 7 + 3
  // = 10.
  counters[3] = 7;
  counters[4] = 7;
  {
    std::lock_guard queue(video::QueueMutex());
    vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      RecordBlackCheck(c, black, kWidth, kHeight, 3);
      RecordBlackCheck(c, lit, kWidth, kHeight, 4);
    });
  }
  EXPECT_EQ(counters[3], 7u);  // unchanged for an all-zero image
  EXPECT_EQ(counters[4], 10u);
  ExpectNoValidationMessages();

  // A slot whose check found nothing lit: the GPU-done thread's line.
  counters[5] = 0;
  StderrCapture capture;
  OnCommandProcessor([&] {
    BeginCommandBuffer();
    Submission& s = Slots();
    RecordBlackCheck(s.open, black, kWidth, kHeight, 5);
    // Ties the submission to its counter and frame number; set before Submit, so that it is in
    // place when the GPU-done thread looks at the slot.
    s.slots[s.current].blackCheckIndex = 5;
    s.slots[s.current].blackCheckFrame = 77;
    Submit(SubmitSite::Present);
    SubmitAndWaitIdle();
  });
  EXPECT_NE(capture.Take().find("[black] frame 77, "), std::string::npos);
  ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
