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
#include "video/device_setup.h"
#include "video/display.h"
#include "video/frame_capture.h"
#include "video/gpu_choice.h"
#include "video/post_processing.h"
#include "video/stand_ins.h"
#include "video/swapchain.h"
#include "video/startup_rules.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

using detail::BeginsWith;
using detail::DeviceList;
using detail::DeviceSetup;

// Brings up the window and Vulkan in a fixed order and takes them down again. Init fills the
// shared VideoState step by step, each step using handles from earlier ones: window, instance,
// surface, GPU, device, queue, presenter objects, swapchain. It then publishes a VulkanContext for
// other code and starts the UI on the same queue. A false return can come from any step up to the
// presenter's objects; after them, a missing swapchain or UI doesn't stop it. Shutdown checks the
// handles, so it copes with a start that stopped halfway.
constexpr const char* kTitle = "Vantrel: Kelvane";

// Entry point of the detached present thread, which Init starts only when present timing is
// usable.
void RunPresentThread(void*) {
  cpu::NameCurrentThread("dfmnw-present");
  PresentThreadMain();
}

// The driver's name and info (Vulkan 1.2 and up), else empty.
std::string DriverText(VkPhysicalDevice device, const VkPhysicalDeviceProperties& properties) {
  // The version is the device's own, which can be lower than the 1.2 the instance asks for; a 1.1
  // device gives an empty text.
  if (properties.apiVersion < VK_API_VERSION_1_2) return {};
  const VkPhysicalDeviceDriverProperties driver = detail::DriverProperties(device);
  return fmt::format("{} {}", driver.driverName, driver.driverInfo);
}

uint32_t LoaderVersion() {
  uint32_t version = 0;
  // A loader that can't tell its version is taken as Vulkan 1.0.
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version == 0) {
    return VK_MAKE_API_VERSION(0, 1, 0, 0);
  }
  return version;
}

// The presenter's command pool and its two frame slots; each result is checked, since a
// frame can't be shown without them.
bool MakePresenterObjects(detail::VideoState& state) {
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets each slot's command buffer be reset on its own, without resetting the pool and the other
  // slot with it.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  // Buffers from this pool may only be submitted to queues of this family, the one state.queue
  // comes from.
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
    // Starts signalled, so the first wait on a slot returns at once although nothing was submitted
    // for it yet.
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
  // Added before the window exists, so lifecycle events are watched from the start.
  sdl::AddEventWatch(OnAppEvent, nullptr);
  input::Init();

  // 5-8. The window's size, Game Mode, fullscreen, V-Sync and HDR.
  const int width = static_cast<int>(settings::GetValue(settings::ids::kWindowWidth));
  const int height = static_cast<int>(settings::GetValue(settings::ids::kWindowHeight));
  const char* gamescope = std::getenv("GAMESCOPE_WAYLAND_DISPLAY");
  const bool game_mode =
      DecideGameMode(std::getenv("DFMNW_GAME_MODE"), gamescope, std::getenv("XDG_CURRENT_DESKTOP"));
  state.gameMode.store(game_mode, std::memory_order_relaxed);
  // Kept apart from the atomic flag: FullscreenDiffersFromSetting reads it to ignore the
  // fullscreen that Game Mode forces.
  state.gameModeBlocksFullscreen = game_mode;
  state.fullscreenSetting = settings::GetValue(settings::ids::kFullscreen) != 0;
  // With the setting off, Game Mode still opens the window fullscreen, while fullscreenSetting
  // keeps the false.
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
  // Stored after state.window is set; the release order makes that pointer visible to a thread
  // that reads HasWindow as true.
  state.hasWindow.store(true, std::memory_order_release);
  AttachCaptureServer(true);

  // 10-11. The instance.
  std::vector<const char*> extensions;
  sdl::VulkanInstanceExtensions(state.window, &extensions);
  extensions.push_back("VK_KHR_get_physical_device_properties2");
  VkInstanceCreateFlags instance_flags = 0;
  const std::vector<std::string> instance_extensions = detail::InstanceExtensionNames();
  // Without this extension and its flag, the loader leaves out portability drivers such as
  // MoltenVK. The flag is valid only with the extension enabled, so the two go together.
  if (detail::Listed(instance_extensions, "VK_KHR_portability_enumeration")) {
    extensions.push_back("VK_KHR_portability_enumeration");
    instance_flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  if (detail::Listed(instance_extensions, "VK_EXT_swapchain_colorspace")) {
    bool present = false;
    // SDL may have listed the extension already, so it is added only when absent. The state flag
    // is set in both cases.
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
  // Taken after the last push_back, which could have moved the array.
  instance_info.ppEnabledExtensionNames = extensions.data();
  if (!CheckVulkanResult(vkCreateInstance(&instance_info, nullptr, &state.instance),
                         "vkCreateInstance")) {
    // Vulkan leaves the handle undefined on failure, so it is set back to null.
    state.instance = VK_NULL_HANDLE;
    return false;
  }

  // 12. The surface.
  if (!sdl::CreateVulkanSurface(state.window, state.instance, &state.surface)) {
    std::fprintf(stderr, "[video] SDL_Vulkan_CreateSurface: %s\n", sdl::GetError());
    return false;
  }

  // 13-15. The devices and the choice.
  const DeviceList list = detail::ListDevices(state.instance, state.surface);
  const GpuChoice choice = ChooseGpu(list.gpus, std::getenv("DFMNW_GPU"));
  std::fprintf(stderr, "[video] %s\n", ListGpus(list.gpus, choice).c_str());
  // A negative index means that no device was chosen. It has to be caught before it indexes the
  // lists below.
  if (choice.index < 0) {
    std::fprintf(stderr, "[video] no Vulkan device can present to the window\n");
    return false;
  }
  // The lists of GPUs, devices and queue families run in parallel, so one index serves for all of
  // them.
  state.physicalDevice = list.devices[choice.index];
  state.queueFamily = *list.families[choice.index];

  // 16. The device's class decides some defaults.
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(state.physicalDevice, &properties);
  state.deviceName = properties.deviceName;
  // True for a software renderer, the CPU device type.
  state.presentWaitsForRendering = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  VulkanContext context;
  // Runs once the GPU is known. The context is local and is filled over the next steps, then
  // published whole.
  context.intelIntegrated = ApplyGpuClassDefaults(properties);

  // 17-21. The device and its one queue.
  DeviceSetup setup;
  if (!detail::CreateDevice(state.physicalDevice, state.queueFamily, properties, &setup)) return false;
  state.device = setup.device;
  state.hdrMetadata = setup.hdrMetadata;
  context.shadingRateWidth = setup.shadingRateWidth;
  context.shadingRateHeight = setup.shadingRateHeight;
  context.occlusionQueries = setup.occlusionQueries;
  vkGetDeviceQueue(state.device, state.queueFamily, 0, &state.queue);
  {
    // The scope releases the mutex as soon as the queue is set; the steps after it run without the
    // lock.
    std::lock_guard lock(QueueMutex());
    detail::SetQueueLocked(state.queue);
  }

  // 22. HDR metadata needs its function.
  if (state.hdrMetadata) {
    state.setHdrMetadata = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(
        vkGetDeviceProcAddr(state.device, "vkSetHdrMetadataEXT"));
    // The extension alone isn't enough: if the function can't be found, HDR metadata is turned off
    // again.
    state.hdrMetadata = state.setHdrMetadata != nullptr;
  }

  // 23-24. Present timing: the vblank log and the present thread only when it is usable.
  PresentTimingFacts timing = setup.timing;
  if (setup.timingRequested) {
    state.waitForPresent = reinterpret_cast<PFN_vkWaitForPresentKHR>(
        vkGetDeviceProcAddr(state.device, "vkWaitForPresentKHR"));
  }
  // Timing counts as usable only when the device was asked for it and vkWaitForPresentKHR was
  // found; otherwise no present thread starts and no vblank log is opened.
  timing.usable = state.waitForPresent != nullptr;
  if (timing.usable) {
    state.presentTiming.store(true, std::memory_order_relaxed);
    if (const char* path = std::getenv("DFMNW_VBLANK_LOG")) {
      state.vblankLog = std::fopen(path, "w");
      // A path that can't be opened leaves the log null, and start-up goes on without it.
      if (state.vblankLog != nullptr) {
        std::fputs(PresentLogHeader(), state.vblankLog);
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
    // Zero valid bits mean that this queue family can't write timestamps, so no pool is made.
    if (queue_families[state.queueFamily].timestampValidBits != 0) {
      VkQueryPoolCreateInfo pool{};
      pool.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
      pool.queryType = VK_QUERY_TYPE_TIMESTAMP;
      pool.queryCount = 6;
      // GPU timing is optional: a failure leaves a null pool and start-up goes on.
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
  // Looked up only when the device was set up with host memory import; otherwise the field keeps
  // its default.
  if (setup.externalMemoryHost) {
    context.getMemoryHostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(state.device, "vkGetMemoryHostPointerPropertiesEXT"));
  }
  context.cmdBeginRendering = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(
      vkGetDeviceProcAddr(state.device, "vkCmdBeginRenderingKHR"));
  context.cmdEndRendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(
      vkGetDeviceProcAddr(state.device, "vkCmdEndRenderingKHR"));
  // Like the host pointer function, present only with its feature, so users of the context have to
  // test it.
  if (setup.hostQueryReset) {
    context.resetQueryPool =
        reinterpret_cast<PFN_vkResetQueryPool>(vkGetDeviceProcAddr(state.device, "vkResetQueryPool"));
  }
  // Nothing is written to the context after this, so other code doesn't see it half filled.
  detail::PublishVulkanContext(context);

  // 29. Only later changes of the settings are the pump's.
  state.changeCountAtStart = settings::GetChangeCount();

  // 30-31. The device and screen lines.
  const VkExtent2D swapchain = SwapchainExtent();
  std::fprintf(stderr, "[video] %s, swapchain %ux%u%s\n", state.deviceName.c_str(), swapchain.width,
               swapchain.height, "");
  // Without a display mode, the line prints a 0x0 screen.
  const std::optional<sdl::DisplayMode> mode =
      sdl::CurrentDisplayMode(sdl::DisplayForWindow(state.window));
  std::fprintf(stderr, "[video] screen %dx%d%s, monitor %dx%d, %s\n", mode ? mode->width : 0,
               mode ? mode->height : 0, fullscreen ? " (fullscreen)" : "", 0, 0,
               game_mode ? "Game Mode (gamescope)" : "desktop");

  // 32-34. The summary's facts.
  diag::NoteSystemFact("GPU", GpuFactText(properties, DriverText(state.physicalDevice, properties),
                                          LoaderVersion()));
  DescribeDisplay();
  // Joins the swapchain's description with the timing summary made above, so it needs both steps
  // done.
  diag::NoteSystemFact("Present", fmt::format("{}; {}", SwapchainDescription(), state.presentSummary));

  // 35. The UI, on the same device and queue.
  ui::BackendInfo ui_vulkan;
  ui_vulkan.instance = state.instance;
  ui_vulkan.physical_device = state.physicalDevice;
  ui_vulkan.device = state.device;
  ui_vulkan.queue_family = state.queueFamily;
  ui_vulkan.queue = state.queue;
  // The UI shares the queue, and Vulkan wants access to a queue serialised, so it gets the same
  // mutex the presenter uses.
  ui_vulkan.queue_mutex = &QueueMutex();
  ui_vulkan.api_version = VK_API_VERSION_1_2;
  // With HDR output the UI is given an 8-bit format in place of the swapchain's own.
  ui_vulkan.color_format = IsHdrOutput() ? VK_FORMAT_B8G8R8A8_UNORM : SwapchainFormat();
  // A UI that fails to start is only remembered in uiReady; Init still returns true.
  state.uiReady = ui::Init(state.window, ui_vulkan);
  state.startupDone = true;
  return true;
}

void Shutdown() {
  detail::VideoState& state = detail::State();
  // The device is null if Init stopped early. Waiting first matters, since the UI and swapchain
  // objects destroyed below may still be in use by submitted work. The lock ends with this block,
  // before ui::Shutdown.
  if (state.device != VK_NULL_HANDLE) {
    std::lock_guard lock(QueueMutex());
    vkQueueWaitIdle(state.queue);
  }
  // The UI goes down while the device and window it was given still exist.
  if (state.uiReady) {
    ui::Shutdown();
    state.uiReady = false;
  }
  input::Shutdown();
  if (state.device != VK_NULL_HANDLE) {
    DestroySwapchain();
    DestroyPostProcessing();
  }
  ClearPresentWaitTarget();
  if (state.window != nullptr) {
    // Cleared before the window is destroyed, so a HasWindow call from then on no longer reports a
    // window that is going away.
    state.hasWindow.store(false, std::memory_order_release);
    AttachCaptureServer(false);
    sdl::DestroyWindow(state.window);
    // With the pointer null, a second call skips this block.
    state.window = nullptr;
  }
}

}  // namespace video
