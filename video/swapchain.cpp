/*
 * Builds and tears down the window's swapchain with its views, semaphores and HDR targets, and
 * publishes its size, format and HDR state to other threads through atomics. CreateSwapchain works
 * down from the surface's limits to a format, the HDR objects, the swapchain and its image
 * objects, and then hands the handle to the present thread. DestroySwapchain takes that back first
 * and must run before the next CreateSwapchain. The rest of the state lives in one
 * SwapchainRecord, whose remembered values keep unchanged facts out of the log.
 */
#include "video/swapchain.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/system_summary.h"
#include "runtime/sdl_adapter.h"
#include "ui/startup_screens.h"
#include "video/display.h"
#include "video/hdr_output.h"
#include "video/stand_ins.h"
#include "video/swapchain_check.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace video {
namespace {

// Read from other threads: the extent packed in one word, and the format.
std::atomic<uint64_t> g_extent{0};
// Stored as an int and cast back in SwapchainFormat.
std::atomic<int> g_format{VK_FORMAT_B8G8R8A8_UNORM};
std::atomic<bool> g_hdrOutput{false};

// Both halves go out in one store, so a reader never pairs an old width with a new height. 1280 by
// 720 becomes 0x00000500000002D0.
void PublishExtent(VkExtent2D extent) {
  g_extent.store(static_cast<uint64_t>(extent.width) << 32 | extent.height, std::memory_order_relaxed);
}

// Metadata counts as available when the extension is there and its function was found; either
// alone isn't enough.
HdrConditions ConditionsNow(const detail::VideoState& state) {
  return {state.colorspaceExtension, state.hdr, state.hdrMetadata && state.setHdrMetadata != nullptr,
          state.hdrFormat};
}

// Peak brightness: strength 3 over a paper white of 200 nits gives 600.
float Nits(const detail::VideoState& state) { return static_cast<float>(state.hdrStrength) * state.hdrPaperWhite; }

// Vulkan's two-call pattern: ask for the count, then fill. The result is empty when a call fails,
// so callers have to cope with an empty list.
template <typename T, typename Query>
std::vector<T> Enumerate(Query query) {
  uint32_t count = 0;
  if (query(&count, nullptr) != VK_SUCCESS) return {};
  std::vector<T> items(count);
  // VK_INCOMPLETE is positive and passes: the list grew between the calls, and the entries that
  // did fit are kept.
  if (query(&count, items.data()) < 0) return {};
  items.resize(count);
  return items;
}

// The one place that changes the two record flags, so they stay equal to each other and to what
// IsHdrOutput reports.
void SetHdr(SwapchainRecord& record, bool on) {
  record.hdrComposite = record.hdr10 = on;
  g_hdrOutput.store(on, std::memory_order_relaxed);
}

// The images, then one semaphore and one view an image; the caller destroys what was made
// when one fails.
bool MakeImageObjects(SwapchainRecord& record, VkDevice device) {
  uint32_t count = 0;
  if (!CheckSwapchainCall(vkGetSwapchainImagesKHR(device, record.handle, &count, nullptr), "vkGetSwapchainImagesKHR"))
    return false;
  record.images.resize(count);
  // Unlike in Enumerate, VK_INCOMPLETE fails here, because every image needs its own view and
  // semaphore.
  if (!CheckSwapchainCall(vkGetSwapchainImagesKHR(device, record.handle, &count, record.images.data()),
                          "vkGetSwapchainImagesKHR"))
    return false;
  record.images.resize(count);
  return true;
}

bool MakeViewsAndSemaphores(SwapchainRecord& record, VkDevice device) {
  for (VkImage image : record.images) {
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (!CheckSwapchainCall(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore), "vkCreateSemaphore"))
      return false;
    // Recorded as soon as it is made, so that if the view below fails, DestroySwapchain still
    // finds the semaphore.
    record.semaphores.push_back(semaphore);
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = record.format.format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (!CheckSwapchainCall(vkCreateImageView(device, &viewInfo, nullptr, &view), "vkCreateImageView")) return false;
    record.views.push_back(view);
  }
  return true;
}

}  // namespace

SwapchainRecord& Swapchain() {
  static SwapchainRecord record;
  return record;
}

// Any result but VK_SUCCESS counts as failure, positive codes included. The pair holds the call's
// name as text, so the same call with a different result is reported again.
bool CheckSwapchainCall(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return true;
  static std::mutex mutex;
  static std::set<std::pair<std::string, int>> printed;
  std::lock_guard lock(mutex);
  if (printed.emplace(what, static_cast<int>(result)).second) CheckVulkanResult(result, what);
  return false;
}

// Must run before the swapchain is created, as it replaces the format the images will get.
void TurnToStandardRange(SwapchainRecord& record, std::span<const VkSurfaceFormatKHR> formats) {
  std::fputs("[video] HDR: its offscreen targets or composite pipeline couldn't be made; standard range\n", stderr);
  SetHdr(record, false);
  detail::State().hdr = false;
  // The latches go to ChooseSurfaceFormat at each rebuild, and state.hdr, cleared above, feeds
  // ConditionsNow, so the next rebuild knows of the failure as well.
  record.latches.refused = record.latches.failed = true;
  DestroyHdrTargets();
  record.format = StandardRangeFormat(formats);
  record.framePeak = 1;
}

// Expects an empty record: the handle is overwritten without being destroyed, and views and
// semaphores are appended to what is there.
bool CreateSwapchain() {
  detail::VideoState& state = detail::State();
  SwapchainRecord& record = Swapchain();
  if (state.device == VK_NULL_HANDLE || state.surface == VK_NULL_HANDLE) return false;

  // 1. The extent: SDL's pixels when the surface leaves it to the swapchain, kept within the
  // surface's limits as Vulkan requires.
  VkSurfaceCapabilitiesKHR caps{};
  if (!CheckSwapchainCall(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(state.physicalDevice, state.surface, &caps),
                          "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"))
    return false;
  SwapchainSize size{caps.currentExtent.width, caps.currentExtent.height};
  // Vulkan's special value for a surface that takes its size from the swapchain.
  if (caps.currentExtent.width == 0xFFFFFFFFu) {
    int width = 0, height = 0;
    sdl::GetWindowSizeInPixels(state.window, &width, &height);
    // A negative size becomes 0 before the cast, which would otherwise make it huge. The clamp
    // then applies: 3000 pixels with a maximum of 2560 gives 2560.
    size.width = std::clamp(static_cast<uint32_t>(std::max(width, 0)), caps.minImageExtent.width,
                            caps.maxImageExtent.width);
    size.height = std::clamp(static_cast<uint32_t>(std::max(height, 0)), caps.minImageExtent.height,
                             caps.maxImageExtent.height);
  }
  // With landscapeOnly at 0 the size comes back unturned.
  size = FitPortrait(size, 0, 0, 1).first;
  record.extent = {size.width, size.height};
  // Vulkan allows no zero-sized swapchain, so this attempt ends before anything is created.
  if (size.width == 0 || size.height == 0) return false;  // minimised
  PublishExtent(record.extent);
  ui::SetSwapchainSize(size.width, size.height);

  // 2-5. The format and colour space.
  const std::vector<VkSurfaceFormatKHR> formats = Enumerate<VkSurfaceFormatKHR>([&](uint32_t* n, VkSurfaceFormatKHR* f) {
    return vkGetPhysicalDeviceSurfaceFormatsKHR(state.physicalDevice, state.surface, n, f);
  });
  const HdrConditions conditions = ConditionsNow(state);
  const FormatChoice choice = ChooseSurfaceFormat(formats, conditions, record.latches);
  if (!choice.refusalLine.empty()) std::fputs(choice.refusalLine.c_str(), stderr);
  record.format = choice.format;
  SetHdr(record, choice.hdr10);
  // The strength is the highlights' multiple of paper white; 1 leaves standard range unscaled.
  record.highlightScale = record.framePeak = choice.hdr10 ? static_cast<float>(state.hdrStrength) : 1.0f;
  Hdr().peak = record.highlightScale;
  Hdr().paperWhite = state.hdrPaperWhite;
  Hdr().pq = record.hdr10;

  // 6. Auto's choice, when it changed.
  const std::string autoLine = AutoChoiceLine(conditions, choice.hdr10, record.lastAutoChoice);
  if (!autoLine.empty()) std::fputs(autoLine.c_str(), stderr);

  // 7. The HDR objects.
  if (record.hdrComposite && !PrepareHdrObjects(record.extent, record.format.format))
    TurnToStandardRange(record, formats);
  // Published after the possible fallback, so other threads don't see an HDR format that was given
  // up.
  g_format.store(record.format.format, std::memory_order_relaxed);

  // 8-9. The mode text and the format line.
  record.modeText = ModeText(record.hdr10, Nits(state));
  // The flag forces the first line, since the zeroed lastLoggedFormat could match by chance in
  // part. Later rebuilds log when the format or the colour space differs.
  if (!record.formatLogged || record.format.format != record.lastLoggedFormat.format ||
      record.format.colorSpace != record.lastLoggedFormat.colorSpace) {
    record.formatLogged = true;
    record.lastLoggedFormat = record.format;
    std::fputs(FormatLine(record.hdr10, record.format, Nits(state)).c_str(), stderr);
  }

  // 10-11. The swapchain.
  const std::vector<VkPresentModeKHR> modes = Enumerate<VkPresentModeKHR>([&](uint32_t* n, VkPresentModeKHR* m) {
    return vkGetPhysicalDeviceSurfacePresentModesKHR(state.physicalDevice, state.surface, n, m);
  });
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = state.surface;
  // Both raw limits are passed on; in Vulkan a maximum of 0 means there is no upper limit.
  info.minImageCount = SwapchainImageCount(caps.minImageCount, caps.maxImageCount);
  info.imageFormat = record.format.format;
  info.imageColorSpace = record.format.colorSpace;
  info.imageExtent = record.extent;
  info.imageArrayLayers = 1;
  // Reading back is optional for a surface, and asking for a usage it doesn't support is invalid.
  // Captures have to look at this flag first.
  record.transferSource = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    (record.transferSource ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0u);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Taking the current transform means the system has no extra rotation to apply.
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = record.presentMode = ChoosePresentMode(state.vsync, modes);
  info.clipped = VK_TRUE;
  const VkResult created = vkCreateSwapchainKHR(state.device, &info, nullptr, &record.handle);
  if (created != VK_SUCCESS) {
    // Nulled so that DestroySwapchain and SwapchainDescription see no swapchain.
    record.handle = VK_NULL_HANDLE;
    CheckVulkanResult(created, "vkCreateSwapchainKHR");
    return false;
  }

  // 12. HDR metadata.
  if (record.hdr10 && state.setHdrMetadata != nullptr) {
    const VkHdrMetadataEXT metadata = HdrMetadataFor(state.hdrStrength, state.hdrPaperWhite);
    state.setHdrMetadata(state.device, 1, &record.handle, &metadata);
  }

  // 13. The present-mode line.
  const std::string modeLine = PresentModeLine(state.vsync, record.presentMode, record.lastPresentKey);
  if (!modeLine.empty()) std::fputs(modeLine.c_str(), stderr);

  // 18 and 21 are checked before the swapchain is handed on, so no frame renders into a null view.
  if (!MakeImageObjects(record, state.device) || !MakeViewsAndSemaphores(record, state.device)) {
    // Copes with a half-built record: it destroys just the views and semaphores that were
    // recorded.
    DestroySwapchain();
    return false;
  }

  // 14. Handed to the present thread.
  record.generation = PublishPresentWaitTarget(record.handle);

  // 15. The UI draws into the UI target under the composite.
  if (state.uiReady) ui::SetColorFormat(record.hdrComposite ? VK_FORMAT_B8G8R8A8_UNORM : record.format.format);

  // 16-17.
  TheSwapchainCheck().NoteRebuilt();
  // Taken and cleared in one step, so a later rebuild without a reason of its own doesn't repeat
  // this one.
  const char* reason = std::exchange(record.rebuildReason, nullptr);
  const SizeLineResult sizeLine = SwapchainSizeLine(record.sizes, record.extent, reason);
  if (!sizeLine.line.empty()) std::fputs(sizeLine.line.c_str(), stderr);
  if (sizeLine.describeDisplay && state.startupDone) DescribeDisplay();

  // 19. The description.
  const std::string description = SwapchainDescriptionText(record.presentMode, state.vsync,
                                                           static_cast<uint32_t>(record.images.size()), modes,
                                                           caps.minImageCount, caps.maxImageCount);
  // The description outlives DestroySwapchain in the record, so a rebuild with the same result
  // logs nothing.
  if (description != record.description) {
    record.description = description;
    std::fprintf(stderr, "[video] swapchain: %s\n", description.c_str());
    if (state.startupDone)
      diag::NoteSystemFact("Present", fmt::format("{}; {}", description, state.presentSummary));
  }

  // 20.
  RefreshFitText(record.madeBefore ? "seen as the swapchain was rebuilt" : "seen at start");
  record.madeBefore = true;
  return true;
}

// The queue must be idle, as frames in flight use these objects. The present thread's target goes
// first, so it takes up no new wait on a dying handle, and the views go before the swapchain that
// owns their images.
void DestroySwapchain() {
  detail::VideoState& state = detail::State();
  SwapchainRecord& record = Swapchain();
  ClearPresentWaitTarget();
  DropPresentsOfGeneration(record.generation);
  record.generation = 0;
  for (VkSemaphore semaphore : record.semaphores) vkDestroySemaphore(state.device, semaphore, nullptr);
  for (VkImageView view : record.views) vkDestroyImageView(state.device, view, nullptr);
  record.semaphores.clear();
  record.views.clear();
  if (record.handle != VK_NULL_HANDLE) vkDestroySwapchainKHR(state.device, record.handle, nullptr);
  record.handle = VK_NULL_HANDLE;
  // The images belong to the swapchain and went with it; just the stale handles are dropped.
  record.images.clear();
  DestroyHdrTargets();
}

VkExtent2D SwapchainExtent() {
  const uint64_t packed = g_extent.load(std::memory_order_relaxed);
  // The width is in the upper 32 bits, and the second cast keeps the lower 32 for the height.
  return {static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed)};
}

VkFormat SwapchainFormat() { return static_cast<VkFormat>(g_format.load(std::memory_order_relaxed)); }

std::string SwapchainDescription() { return Swapchain().handle != VK_NULL_HANDLE ? Swapchain().description : ""; }

bool IsHdrOutput() { return g_hdrOutput.load(std::memory_order_relaxed); }

std::string HdrModeText() { return Swapchain().modeText; }

}  // namespace video
