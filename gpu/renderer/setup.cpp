// Renderer set-up: every step in its order, on "dfmnw-cp" before the first packet. Steps that
// belong to the images, shaders, guest-memory and first-pictures parts are calls of
// stand_ins.h at their places.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/black_check.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/setup.h"
#include "gpu/renderer/setup_decisions.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/untile.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/vulkan_failure.h"
#include "gpu/options.h"
#include "gpu/shader/translator.h"
#include "patches/frame_hooks.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

constexpr settings::Id kMipmaps = 17;
constexpr settings::Id kInternalResolution = 18;

void Print(const std::string& line) {
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

void ReadDeviceFacts(Renderer& r) {
  DeviceCommands& vk = Vk();
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  vk.getPhysicalDeviceProperties2(r.context->physicalDevice, &properties);
  // The driver's properties exist only from Vulkan 1.2 on.
  if (properties.properties.apiVersion >= VK_API_VERSION_1_2) {
    properties.pNext = &driver;
    vk.getPhysicalDeviceProperties2(r.context->physicalDevice, &properties);
    r.facts.driverId = static_cast<uint32_t>(driver.driverID);
  }
  r.facts.properties = properties.properties;
  r.facts.maxStorageBufferRange = properties.properties.limits.maxStorageBufferRange;
  r.facts.gpuClassLevel = GpuClassLevel(r.context->intelIntegrated, properties.properties.deviceType);
}

void MakeSlots(Renderer& r) {
  DeviceCommands& vk = Vk();
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = r.context->queueFamily;
  CheckVulkan("vkCreateCommandPool", vk.createCommandPool(r.device, &pool, nullptr, &r.commandPool));
  for (FrameSlot& slot : Slots().slots) {
    VkCommandBufferAllocateInfo buffer{};
    buffer.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer.commandPool = r.commandPool;
    buffer.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer.commandBufferCount = 1;
    CheckVulkan("vkAllocateCommandBuffers", vk.allocateCommandBuffers(r.device, &buffer, &slot.commandBuffer));
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    CheckVulkan("vkCreateFence", vk.createFence(r.device, &fence, nullptr, &slot.fence));
  }
}

VkResult MakeQueryPool(Renderer& r, VkQueryType type, uint32_t count, VkQueryPool& pool) {
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = type;
  info.queryCount = count;
  return Vk().createQueryPool(r.device, &info, nullptr, &pool);
}

void MakeQueryPools(Renderer& r, const Options& o) {
  DeviceCommands& vk = Vk();
  r.facts.timestampPeriod = r.facts.properties.limits.timestampPeriod;
  if (WantTimestampPool(std::getenv("DFMNW_GPU_TIMING"), patches::FrameStatsHookOn()) &&
      MakeQueryPool(r, VK_QUERY_TYPE_TIMESTAMP, 2 * kFrameSlotCount, r.timestampPool) != VK_SUCCESS)
    r.timestampPool = VK_NULL_HANDLE;
  if (o.passProfile >= 0)
    CheckVulkan("pass query pool", MakeQueryPool(r, VK_QUERY_TYPE_TIMESTAMP, 512, r.passProfilePool));
  if (!r.context->occlusionQueries) return;
  bool made = true;
  for (uint32_t i = 0; i < kFrameSlotCount && made; ++i) {
    if (MakeQueryPool(r, VK_QUERY_TYPE_OCCLUSION, kOcclusionQueriesPerSlot, r.occlusionPools[i]) != VK_SUCCESS) {
      r.occlusionPools[i] = VK_NULL_HANDLE;
      made = false;
      break;
    }
    if (r.context->resetQueryPool != nullptr)
      r.context->resetQueryPool(r.device, r.occlusionPools[i], 0, kOcclusionQueriesPerSlot);
    else
      r.occlusionUsed[i] = kOcclusionQueriesPerSlot;
  }
  // The results come back through a buffer the command buffers copy them into.
  if (made) made = MakeOcclusionReadback();
  if (made) {
    r.occlusionQueries = true;
    r.segmentResults.assign(kOcclusionSegmentRing, OcclusionSegmentResult{});
  } else {
    for (VkQueryPool& pool : r.occlusionPools) {
      if (pool != VK_NULL_HANDLE) vk.destroyQueryPool(r.device, pool, nullptr);
      pool = VK_NULL_HANDLE;
    }
    for (uint32_t& used : r.occlusionUsed) used = 0;
  }
  Print(OcclusionLine(made));
}

void ReportAnisotropy(Renderer& r) {
  VkPhysicalDeviceFeatures features{};
  Vk().getPhysicalDeviceFeatures(r.context->physicalDevice, &features);
  r.facts.maxAnisotropy =
      LargestAnisotropy(features.samplerAnisotropy == VK_TRUE, r.facts.properties.limits.maxSamplerAnisotropy);
  r.facts.autoAnisotropy = AutoAnisotropy(r.facts.properties.deviceType);
  Print(AnisotropyLine(settings::GetValue(settings::ids::kAnisotropicFiltering), r.facts.maxAnisotropy,
                       r.facts.autoAnisotropy));
}

void MakeDefaultSampler(Renderer& r) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.minLod = 0.0f;
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  CheckVulkan("vkCreateSampler", Vk().createSampler(r.device, &info, nullptr, &r.defaultSampler));
}

}  // namespace

Renderer& TheRenderer() {
  static Renderer* renderer = new Renderer();  // never destroyed: detached threads read it
  return *renderer;
}

bool InitializeBody(RegisterFile& registers) {
  Renderer& r = TheRenderer();
  // 1. The context, its device and the register file.
  const video::VulkanContext* context = video::GetVulkanContext();
  if (context == nullptr) return false;
  r.context = context;
  r.device = context->device;
  r.registers = &registers;
  LoadDeviceCommands(*context);
  Options& o = RendererOptions();
  // 2. Lighter defaults on an Intel integrated GPU.
  if (context->intelIntegrated) Print(ApplyIntelDefaults(o));
  // 3. The render scale reads the device's properties.
  ReadDeviceFacts(r);
  ChooseRenderScale();
  // 4-6. Split memory and the multiply's zero test, which every compiled shader sees.
  const char* splitMemory = std::getenv("DFMNW_SPLIT_MEMORY");
  Print(SplitMemoryIgnoredLine(splitMemory, r.facts.maxStorageBufferRange));
  r.splitMemory = SplitMemory(splitMemory, r.facts.maxStorageBufferRange);
  const XmulChoice xmul = ChooseXmulBits(std::getenv("DFMNW_XMUL_BITS"), r.facts.properties.apiVersion,
                                         r.facts.driverId);
  r.xmulBits = xmul.on;
  Print(XmulLine(xmul));
  if (r.splitMemory) Print(SplitMemoryLine(r.facts.maxStorageBufferRange));
  SetShaderHeaderFlags(r.xmulBits, r.splitMemory);
  // 7. The settings frame end compares against.
  r.internalResolution = static_cast<int32_t>(settings::GetValue(kInternalResolution));
  r.mipmaps = settings::GetValue(kMipmaps) != 0;
  r.settingsChangeCount = settings::GetChangeCount();
  // 8. Device extensions and memory properties.
  DeviceCommands& vk = Vk();
  uint32_t count = 0;
  vk.enumerateDeviceExtensionProperties(context->physicalDevice, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vk.enumerateDeviceExtensionProperties(context->physicalDevice, nullptr, &count, extensions.data());
  for (const VkExtensionProperties& e : extensions)
    if (std::strcmp(e.extensionName, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) == 0) r.facts.memoryBudget = true;
  vk.getPhysicalDeviceMemoryProperties(context->physicalDevice, &r.facts.memory);
  // 9. Push descriptors, or the renderer stays off (nothing made so far is destroyed).
  if (vk.cmdPushDescriptorSet == nullptr) {
    std::fputs("[renderer] VK_KHR_push_descriptor is missing; rendering disabled\n", stderr);
    r.context = nullptr;
    return false;
  }
  // 10, 11. glslang, then the pipeline cache.
  InitializeGlslang();
  LoadPipelineCache();
  // 12, 13. Command pool, frame slots and query pools.
  ReadSubmissionOptions(gpu::ReadEagerWrites(), std::getenv("DFMNW_SUBMIT_DEPTH"), std::getenv("DFMNW_SUBMIT_AGE_US"),
                        std::getenv("DFMNW_STARVE_SUBMIT_US"));
  Slots().emptySinceNs = o.startNs;
  MakeSlots(r);
  MakeQueryPools(r, o);
  SetUpGpuStamps();
  // 14. The barrier and untiled-area lines.
  Print(BarrierLine(o));
  Print(UntiledAreaLine(o));
  // 15. The renderer's threads.
  std::thread(GpuDoneThread).detach();
  if (o.imagePool) StartImageMemoryThread();
  // 16. Guest physical memory's host address.
  FindGuestMemoryHost();
  // 17. Anisotropy.
  ReportAnisotropy(r);
  // 18. The memory line and the placement's inputs.
  PlanGuestMemory();
  // 19. The translator's scalar registers.
  shader::SetScalarRegsDefault(ScalarRegsDefault(r.facts.properties.apiVersion, r.facts.driverId));
  Print(ScalarRegsLine(shader::GetScalarRegsMode()));
  // 20-22. Guest memory, the upload ring and set 0.
  PlaceGuestMemory();
  MakeUploadRing();
  MakeSet0();
  // 23. The default sampler.
  MakeDefaultSampler(r);
  // 24-27. Placeholder images, resolve and compute pipelines, the black check.
  MakePlaceholderImages();
  MakeResolvePipelines();
  MakeComputePipelines();
  SetUpBlackCheck();
  // 28, 29. What was recorded runs; then "ready".
  SubmitAndWaitIdleBody();
  ReportReady();
  return true;
}

}  // namespace gpu::renderer
