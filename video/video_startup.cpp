// Video start-up and shutdown: SDL's video and the window, the Vulkan instance, the choice of
// GPU, the device with its one queue, the presenter's objects, the summary's facts and the UI.
// A failure after the window exists leaves everything made so far in place: the process ends
// soon after.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/startup_services.h"
#include "platform/thread.h"
#include "runtime/cpu/guest_thread.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "user/input.h"
#include "video/display.h"
#include "video/gpu_choice.h"
#include "video/stand_ins.h"
#include "video/startup_rules.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

constexpr const char* kTitle = "Vantrel: Kelvane";

// The device extensions the game can't do without, in the order a lack is named.
constexpr const char* kRequiredExtensions[] = {
    "VK_KHR_swapchain",          "VK_KHR_dynamic_rendering", "VK_KHR_depth_stencil_resolve",
    "VK_KHR_create_renderpass2", "VK_KHR_multiview",         "VK_KHR_maintenance2",
    "VK_KHR_push_descriptor",
};
constexpr uint32_t kDriverIdMesaDozen = 23;

bool BeginsWith(const char* value, char first) { return value != nullptr && value[0] == first; }

std::vector<std::string> InstanceExtensionNames() {
  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> properties(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, properties.data());
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(properties[i].extensionName);
  return names;
}

std::vector<std::string> DeviceExtensionNames(VkPhysicalDevice device) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> properties(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, properties.data());
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(properties[i].extensionName);
  return names;
}

bool Lists(const std::vector<std::string>& names, const char* name) {
  for (const std::string& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

// The first graphics family that can present to the surface; none when no family can. A
// failed support query counts as "can't present": its answer isn't read.
std::optional<uint32_t> PresentingFamily(VkPhysicalDevice device, VkSurfaceKHR surface) {
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (uint32_t family = 0; family < count; ++family) {
    if ((families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) continue;
    VkBool32 supported = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(device, family, surface, &supported) != VK_SUCCESS) {
      continue;
    }
    if (supported == VK_TRUE) return family;
  }
  return std::nullopt;
}

// Fills the chain of feature records that `chain` starts.
void QueryFeatures(VkPhysicalDevice device, void* chain) {
  VkPhysicalDeviceFeatures2 query{};
  query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  query.pNext = chain;
  vkGetPhysicalDeviceFeatures2(device, &query);
}

// Vulkan 1.2 devices only.
VkPhysicalDeviceDriverProperties DriverProperties(VkPhysicalDevice device) {
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceProperties2 properties2{};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties2.pNext = &driver;
  vkGetPhysicalDeviceProperties2(device, &properties2);
  return driver;
}

GpuInfo DescribeGpu(uint64_t index, VkPhysicalDevice device, bool can_present) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(device, &properties);
  GpuInfo gpu;
  gpu.index = index;
  gpu.type = properties.deviceType;
  gpu.name = properties.deviceName;
  gpu.canPresent = can_present;
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(device, &memory);
  for (uint32_t heap = 0; heap < memory.memoryHeapCount; ++heap) {
    if (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
      gpu.deviceLocalBytes += memory.memoryHeaps[heap].size;
    }
  }
  const std::vector<std::string> extensions = DeviceExtensionNames(device);
  for (const char* required : kRequiredExtensions) {
    if (!Lists(extensions, required)) {
      gpu.missingExtension = required;
      break;
    }
  }
  if (properties.apiVersion >= VK_API_VERSION_1_2) {
    gpu.onDirect3D12 = DriverProperties(device).driverID == kDriverIdMesaDozen;
  }
  return gpu;
}

void RunPresentThread(void*) {
  cpu::NameCurrentThread("dfmnw-present");
  PresentThreadMain();
}

// The driver's name and info (Vulkan 1.2 and up), else empty.
std::string DriverText(VkPhysicalDevice device, const VkPhysicalDeviceProperties& properties) {
  if (properties.apiVersion < VK_API_VERSION_1_2) return {};
  const VkPhysicalDeviceDriverProperties driver = DriverProperties(device);
  return fmt::format("{} {}", driver.driverName, driver.driverInfo);
}

uint32_t LoaderVersion() {
  uint32_t version = 0;
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version == 0) {
    return VK_MAKE_API_VERSION(0, 1, 0, 0);
  }
  return version;
}

bool OcclusionOn() {
  static const bool on = OcclusionRequested(std::getenv("DFMNW_OCCLUSION"));
  return on;
}

// The presenter's command pool and its two frame slots; each result is checked, since a
// frame can't be shown without them.
bool MakePresenterObjects(detail::VideoState& state) {
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = state.queueFamily;
  if (!CheckVulkanResult(vkCreateCommandPool(state.device, &pool, nullptr, &state.commandPool),
                         "vkCreateCommandPool")) {
    return false;
  }
  for (FrameSlot& slot : state.slots) {
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = state.commandPool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (!CheckVulkanResult(vkAllocateCommandBuffers(state.device, &allocate, &slot.commands),
                           "vkAllocateCommandBuffers")) {
      return false;
    }
    VkSemaphoreCreateInfo semaphore{};
    semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (!CheckVulkanResult(vkCreateSemaphore(state.device, &semaphore, nullptr, &slot.imageAcquired),
                           "vkCreateSemaphore")) {
      return false;
    }
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (!CheckVulkanResult(vkCreateFence(state.device, &fence, nullptr, &slot.done),
                           "vkCreateFence")) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Init() {
  detail::VideoState& state = detail::State();
  // 1. Headless: nothing of SDL or Vulkan.
  if (BeginsWith(std::getenv("DFMNW_HEADLESS"), '1')) return false;

  // 2-4. SDL's video, the lifecycle watch and input.
  if (!sdl::InitVideo()) {
    std::fprintf(stderr, "[video] SDL_Init: %s\n", sdl::GetError());
    return false;
  }
  sdl::AddEventWatch(OnAppEvent, nullptr);
  input::Init();

  // 5-8. The window's size, Game Mode, fullscreen, V-Sync and HDR.
  const int width = static_cast<int>(settings::GetValue(settings::ids::kWindowWidth));
  const int height = static_cast<int>(settings::GetValue(settings::ids::kWindowHeight));
  const char* gamescope = std::getenv("GAMESCOPE_WAYLAND_DISPLAY");
  const bool game_mode =
      DecideGameMode(std::getenv("DFMNW_GAME_MODE"), gamescope, std::getenv("XDG_CURRENT_DESKTOP"));
  state.gameMode.store(game_mode, std::memory_order_relaxed);
  state.gameModeBlocksFullscreen = game_mode;
  state.fullscreenSetting = settings::GetValue(settings::ids::kFullscreen) != 0;
  const bool fullscreen = game_mode || state.fullscreenSetting;
  state.fullscreenNow.store(fullscreen, std::memory_order_relaxed);
  state.fullscreenReported = fullscreen;
  state.vsync = settings::GetValue(settings::ids::kVsync) != 0;
  state.hdr = settings::GetValue(settings::ids::kHdr) != 0;
  state.hdrFormat = static_cast<int>(settings::GetValue(settings::ids::kHdrFormat));
  state.hdrStrength = HdrStrength(settings::GetValue(settings::ids::kHdrStrength));
  state.hdrPaperWhite =
      HdrPaperWhite(settings::GetValue(settings::ids::kHdrPaperWhite), gamescope != nullptr);

  // 9. The window.
  state.window = sdl::CreateWindow(kTitle, width, height, fullscreen);
  if (state.window == nullptr) {
    std::fprintf(stderr, "[video] SDL_CreateWindow: %s\n", sdl::GetError());
    return false;
  }
  state.hasWindow.store(true, std::memory_order_release);

  // 10-11. The instance.
  std::vector<const char*> extensions;
  sdl::VulkanInstanceExtensions(state.window, &extensions);
  extensions.push_back("VK_KHR_get_physical_device_properties2");
  VkInstanceCreateFlags instance_flags = 0;
  const std::vector<std::string> instance_extensions = InstanceExtensionNames();
  if (Lists(instance_extensions, "VK_KHR_portability_enumeration")) {
    extensions.push_back("VK_KHR_portability_enumeration");
    instance_flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  if (Lists(instance_extensions, "VK_EXT_swapchain_colorspace")) {
    bool present = false;
    for (const char* name : extensions) present = present || std::strcmp(name, "VK_EXT_swapchain_colorspace") == 0;
    if (!present) extensions.push_back("VK_EXT_swapchain_colorspace");
    state.colorspaceExtension = true;
  }
  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = kTitle;
  application.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.flags = instance_flags;
  instance_info.pApplicationInfo = &application;
  instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  if (!CheckVulkanResult(vkCreateInstance(&instance_info, nullptr, &state.instance),
                         "vkCreateInstance")) {
    state.instance = VK_NULL_HANDLE;
    return false;
  }

  // 12. The surface.
  if (!sdl::CreateVulkanSurface(state.window, state.instance, &state.surface)) {
    std::fprintf(stderr, "[video] SDL_Vulkan_CreateSurface: %s\n", sdl::GetError());
    return false;
  }

  // 13-15. The devices and the choice.
  uint32_t device_count = 0;
  vkEnumeratePhysicalDevices(state.instance, &device_count, nullptr);
  std::vector<VkPhysicalDevice> devices(device_count);
  vkEnumeratePhysicalDevices(state.instance, &device_count, devices.data());
  devices.resize(device_count);
  std::vector<GpuInfo> gpus;
  std::vector<std::optional<uint32_t>> families;
  for (uint32_t i = 0; i < device_count; ++i) {
    families.push_back(PresentingFamily(devices[i], state.surface));
    gpus.push_back(DescribeGpu(i, devices[i], families.back().has_value()));
  }
  const GpuChoice choice = ChooseGpu(gpus, std::getenv("DFMNW_GPU"));
  std::fprintf(stderr, "[video] %s\n", ListGpus(gpus, choice).c_str());
  if (choice.index < 0) {
    std::fprintf(stderr, "[video] no Vulkan device can present to the window\n");
    return false;
  }
  state.physicalDevice = devices[choice.index];
  state.queueFamily = *families[choice.index];

  // 16. The device's class decides some defaults.
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(state.physicalDevice, &properties);
  state.deviceName = properties.deviceName;
  VulkanContext context;
  context.intelIntegrated = ApplyGpuClassDefaults(properties);

  // 17. Device extensions: the required ones, then the optional ones that apply.
  const std::vector<std::string> offered = DeviceExtensionNames(state.physicalDevice);
  std::vector<const char*> device_extensions(std::begin(kRequiredExtensions),
                                             std::end(kRequiredExtensions));
  if (Lists(offered, "VK_KHR_portability_subset")) device_extensions.push_back("VK_KHR_portability_subset");
  state.hdrMetadata = Lists(offered, "VK_EXT_hdr_metadata");
  if (state.hdrMetadata) device_extensions.push_back("VK_EXT_hdr_metadata");
  const bool external_memory_host = Lists(offered, "VK_EXT_external_memory_host");
  if (external_memory_host) device_extensions.push_back("VK_EXT_external_memory_host");

  PresentTimingFacts timing;
  timing.presentId = Lists(offered, "VK_KHR_present_id");
  timing.presentWait = Lists(offered, "VK_KHR_present_wait");
  timing.turnedOff = BeginsWith(std::getenv("DFMNW_PRESENT_TIMING"), '0');
  VkPhysicalDevicePresentIdFeaturesKHR present_id{};
  present_id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
  VkPhysicalDevicePresentWaitFeaturesKHR present_wait{};
  present_wait.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
  bool timing_requested = false;
  if (timing.presentId && timing.presentWait && !timing.turnedOff) {
    present_id.pNext = &present_wait;
    QueryFeatures(state.physicalDevice, &present_id);
    timing_requested = present_id.presentId == VK_TRUE && present_wait.presentWait == VK_TRUE;
  }

  VkPhysicalDeviceFragmentShadingRateFeaturesKHR shading_rate{};
  shading_rate.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
  bool shading_rate_used = false;
  uint32_t rate_width = 0;
  uint32_t rate_height = 0;
  if (Lists(offered, "VK_KHR_fragment_shading_rate") &&
      ParseShadingRate(std::getenv("DFMNW_SHADING_RATE"), &rate_width, &rate_height)) {
    QueryFeatures(state.physicalDevice, &shading_rate);
    if (shading_rate.pipelineFragmentShadingRate == VK_TRUE) {
      shading_rate_used = true;
      shading_rate = VkPhysicalDeviceFragmentShadingRateFeaturesKHR{};
      shading_rate.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
      shading_rate.pipelineFragmentShadingRate = VK_TRUE;
      device_extensions.push_back("VK_KHR_fragment_shading_rate");
      context.shadingRateWidth = rate_width;
      context.shadingRateHeight = rate_height;
      std::fprintf(stderr,
                   "[video] shading rate %ux%u for the game's draws (DFMNW_SHADING_RATE, an "
                   "experiment)\n",
                   rate_width, rate_height);
    }
  }
  if (timing_requested) {
    device_extensions.push_back("VK_KHR_present_id");
    device_extensions.push_back("VK_KHR_present_wait");
  }

  // 18. Core features: those of the list that the device has; dynamic rendering always.
  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(state.physicalDevice, &supported);
  VkPhysicalDeviceFeatures enabled{};
  enabled.independentBlend = supported.independentBlend;
  enabled.dualSrcBlend = supported.dualSrcBlend;
  enabled.depthClamp = supported.depthClamp;
  enabled.samplerAnisotropy = supported.samplerAnisotropy;
  enabled.textureCompressionBC = supported.textureCompressionBC;
  enabled.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
  enabled.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
  enabled.shaderInt16 = supported.shaderInt16;
  VkPhysicalDeviceDynamicRenderingFeaturesKHR dynamic_rendering{};
  dynamic_rendering.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR;
  dynamic_rendering.dynamicRendering = VK_TRUE;
  void** chain_end = &dynamic_rendering.pNext;
  if (timing_requested) {
    present_id.pNext = &present_wait;
    present_wait.pNext = nullptr;
    *chain_end = &present_id;
    chain_end = &present_wait.pNext;
  }
  if (shading_rate_used) {
    *chain_end = &shading_rate;
    chain_end = &shading_rate.pNext;
  }

  // 19. Occlusion queries.
  VkPhysicalDeviceHostQueryResetFeatures host_query_reset{};
  host_query_reset.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
  bool host_reset = false;
  if (OcclusionOn()) {
    if (supported.occlusionQueryPrecise == VK_TRUE && properties.apiVersion >= VK_API_VERSION_1_2) {
      QueryFeatures(state.physicalDevice, &host_query_reset);
      host_reset = host_query_reset.hostQueryReset == VK_TRUE;
      host_query_reset.pNext = nullptr;
      if (host_reset) {
        *chain_end = &host_query_reset;
        chain_end = &host_query_reset.pNext;
      }
    }
    if (supported.occlusionQueryPrecise == VK_TRUE) {
      enabled.occlusionQueryPrecise = VK_TRUE;
      context.occlusionQueries = true;
      std::fprintf(stderr,
                   "[video] occlusion queries counted on the GPU (DFMNW_OCCLUSION=0 turns it off; "
                   "host query reset: %s)\n",
                   host_reset ? "yes" : "no, reset in command buffers");
    } else {
      std::fprintf(stderr,
                   "[video] DFMNW_OCCLUSION=1, but this device has no precise occlusion queries: "
                   "not counted (zero samples, as without it)\n");
    }
  }

  // 20-21. The device and its one queue.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = state.queueFamily;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.pNext = &dynamic_rendering;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<uint32_t>(device_extensions.size());
  device_info.ppEnabledExtensionNames = device_extensions.data();
  device_info.pEnabledFeatures = &enabled;
  if (!CheckVulkanResult(vkCreateDevice(state.physicalDevice, &device_info, nullptr, &state.device),
                         "vkCreateDevice")) {
    state.device = VK_NULL_HANDLE;
    return false;
  }
  vkGetDeviceQueue(state.device, state.queueFamily, 0, &state.queue);
  {
    std::lock_guard lock(QueueMutex());
    detail::SetQueueLocked(state.queue);
  }

  // 22. HDR metadata needs its function.
  if (state.hdrMetadata) {
    state.setHdrMetadata = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(
        vkGetDeviceProcAddr(state.device, "vkSetHdrMetadataEXT"));
    state.hdrMetadata = state.setHdrMetadata != nullptr;
  }

  // 23-24. Present timing: the vblank log and the present thread only when it is usable.
  if (timing_requested) {
    state.waitForPresent = reinterpret_cast<PFN_vkWaitForPresentKHR>(
        vkGetDeviceProcAddr(state.device, "vkWaitForPresentKHR"));
  }
  timing.usable = state.waitForPresent != nullptr;
  if (timing.usable) {
    state.presentTiming.store(true, std::memory_order_relaxed);
    if (const char* path = std::getenv("DFMNW_VBLANK_LOG")) {
      state.vblankLog = std::fopen(path, "w");
      if (state.vblankLog != nullptr) {
        std::fputs("id,vblank,presented,on_screen,timed,fit_valid,period_ns,grid_ns,rms_ns,ready,"
                   "multiple,between,desired\n",
                   state.vblankLog);
      }
    }
    platform::ThreadHandle thread;
    if (platform::StartThread(&thread, 0, RunPresentThread, nullptr) == 0) {
      platform::DetachThread(thread);
    }
  }
  std::fprintf(stderr, "[vblank] %s\n", PresentTimingLine(timing).c_str());
  state.presentSummary = PresentTimingSummary(timing);
  std::fprintf(stderr, "[vblank] %s on %s\n", state.presentSummary.c_str(), state.deviceName.c_str());

  // 25. The presenter's objects.
  if (!MakePresenterObjects(state)) return false;

  // 26. GPU timing of the presenter.
  if (BeginsWith(std::getenv("DFMNW_GPU_TIMING"), '1')) {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(state.physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> queue_families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(state.physicalDevice, &count, queue_families.data());
    if (queue_families[state.queueFamily].timestampValidBits != 0) {
      VkQueryPoolCreateInfo pool{};
      pool.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
      pool.queryType = VK_QUERY_TYPE_TIMESTAMP;
      pool.queryCount = 6;
      if (vkCreateQueryPool(state.device, &pool, nullptr, &state.timestampPool) != VK_SUCCESS) {
        state.timestampPool = VK_NULL_HANDLE;
      }
    }
    state.timestampPeriod = properties.limits.timestampPeriod;
  }

  // 27. The first swapchain; the pump tries again when there is none.
  CreateSwapchain();

  // 28. The shared context.
  context.instance = state.instance;
  context.physicalDevice = state.physicalDevice;
  context.device = state.device;
  context.queueFamily = state.queueFamily;
  context.queue = state.queue;
  if (external_memory_host) {
    context.getMemoryHostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(state.device, "vkGetMemoryHostPointerPropertiesEXT"));
  }
  context.cmdBeginRendering = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(
      vkGetDeviceProcAddr(state.device, "vkCmdBeginRenderingKHR"));
  context.cmdEndRendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(
      vkGetDeviceProcAddr(state.device, "vkCmdEndRenderingKHR"));
  if (host_reset) {
    context.resetQueryPool =
        reinterpret_cast<PFN_vkResetQueryPool>(vkGetDeviceProcAddr(state.device, "vkResetQueryPool"));
  }
  detail::PublishVulkanContext(context);

  // 29. Only later changes of the settings are the pump's.
  state.changeCountAtStart = settings::GetChangeCount();

  // 30-31. The device and screen lines.
  const VkExtent2D swapchain = SwapchainExtent();
  std::fprintf(stderr, "[video] %s, swapchain %ux%u%s\n", state.deviceName.c_str(), swapchain.width,
               swapchain.height, "");
  const std::optional<sdl::DisplayMode> mode =
      sdl::CurrentDisplayMode(sdl::DisplayForWindow(state.window));
  std::fprintf(stderr, "[video] screen %dx%d%s, monitor %dx%d, %s\n", mode ? mode->width : 0,
               mode ? mode->height : 0, fullscreen ? " (fullscreen)" : "", 0, 0,
               game_mode ? "Game Mode (gamescope)" : "desktop");

  // 32-34. The summary's facts.
  diag::NoteSystemFact("GPU", GpuFactText(properties, DriverText(state.physicalDevice, properties),
                                          LoaderVersion()));
  DescribeDisplay();
  diag::NoteSystemFact("Present", fmt::format("{}; {}", SwapchainDescription(), state.presentSummary));

  // 35. The UI, on the same device and queue.
  ui::VulkanInfo ui_vulkan;
  ui_vulkan.instance = state.instance;
  ui_vulkan.physicalDevice = state.physicalDevice;
  ui_vulkan.device = state.device;
  ui_vulkan.queueFamily = state.queueFamily;
  ui_vulkan.queue = state.queue;
  ui_vulkan.queueMutex = &QueueMutex();
  ui_vulkan.apiVersion = VK_API_VERSION_1_2;
  ui_vulkan.colorFormat = HdrOutputInForce() ? VK_FORMAT_B8G8R8A8_UNORM : SwapchainFormat();
  state.uiReady = ui::Init(state.window, ui_vulkan);
  return true;
}

void Shutdown() {
  detail::VideoState& state = detail::State();
  if (state.device != VK_NULL_HANDLE) {
    std::lock_guard lock(QueueMutex());
    vkQueueWaitIdle(state.queue);
  }
  if (state.uiReady) {
    ui::Shutdown();
    state.uiReady = false;
  }
  input::Shutdown();
  ClearPresentWaitTarget();
  if (state.window != nullptr) {
    state.hasWindow.store(false, std::memory_order_release);
    sdl::DestroyWindow(state.window);
    state.window = nullptr;
  }
}

}  // namespace video
