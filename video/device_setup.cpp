/*
 * Inspects the Vulkan devices and makes the logical device. ListDevices fills three parallel
 * lists, so one index names a device, its description and its presenting queue family;
 * CreateDevice then takes one device and family, reads the offered extensions again, turns on what
 * applies and records the outcome in DeviceSetup. The optional feature records are locals of
 * CreateDevice linked into one pNext chain, so they have to stay in place until vkCreateDevice
 * returns. Environment switches steer present timing, the shading rate and occlusion queries.
 */
#include "video/device_setup.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "video/video_output.h"

namespace video::detail {
namespace {

// The device extensions the game can't do without, in the order a lack is named.
constexpr const char* kRequiredExtensions[] = {
    "VK_KHR_swapchain",          "VK_KHR_dynamic_rendering", "VK_KHR_depth_stencil_resolve",
    "VK_KHR_create_renderpass2", "VK_KHR_multiview",         "VK_KHR_maintenance2",
    "VK_KHR_push_descriptor",
};
// Mesa's Dozen driver implements Vulkan on top of Direct3D 12, so DescribeGpu turns a match into
// onDirect3D12.
constexpr uint32_t kDriverIdMesaDozen = 23;

std::vector<std::string> Names(const std::vector<VkExtensionProperties>& properties) {
  std::vector<std::string> names;
  for (const VkExtensionProperties& extension : properties) names.emplace_back(extension.extensionName);
  return names;
}

std::vector<std::string> DeviceExtensionNames(VkPhysicalDevice device) {
  uint32_t count = 0;
  // The first call yields just the count. The second fills the records and sets count to the
  // number written, so the resize drops blank records if the list shrank in between.
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> properties(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, properties.data());
  properties.resize(count);
  return Names(properties);
}

// The first graphics family that can present to the surface; none when no family can. A
// failed support query counts as "can't present": its answer isn't read.
std::optional<uint32_t> PresentingFamily(VkPhysicalDevice device, VkSurfaceKHR surface) {
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (uint32_t family = 0; family < count; ++family) {
    // Families without graphics are passed over even if they could present, because drawing and
    // presenting share the one queue that CreateDevice asks for.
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
    // Adds up the device-local heaps: local heaps of 8 GiB and 256 MiB add 8.25 GiB, and a heap
    // without the flag adds nothing.
    if (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
      gpu.deviceLocalBytes += memory.memoryHeaps[heap].size;
    }
  }
  const std::vector<std::string> extensions = DeviceExtensionNames(device);
  for (const char* required : kRequiredExtensions) {
    // Stops at the first lack in the table's order: a device without VK_KHR_multiview and
    // VK_KHR_push_descriptor is marked with VK_KHR_multiview alone.
    if (!Listed(extensions, required)) {
      gpu.missingExtension = required;
      break;
    }
  }
  // The driver properties record became core in Vulkan 1.2, so older devices aren't asked and
  // onDirect3D12 keeps its initial value.
  if (properties.apiVersion >= VK_API_VERSION_1_2) {
    gpu.onDirect3D12 = DriverProperties(device).driverID == kDriverIdMesaDozen;
  }
  return gpu;
}

bool OcclusionOn() {
  // Read on the first call and kept for the process; a later change of the environment has no
  // effect.
  static const bool on = OcclusionRequested(std::getenv("DFMNW_OCCLUSION"));
  return on;
}

}  // namespace

// Looks at one character, so "0" and "0x" both begin with '0'. An unset variable arrives as null
// and gives false.
bool BeginsWith(const char* value, char first) { return value != nullptr && value[0] == first; }

std::vector<std::string> InstanceExtensionNames() {
  uint32_t count = 0;
  // The null layer name asks for the extensions of the implementation and its implicitly enabled
  // layers, not those of one named layer.
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> properties(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, properties.data());
  properties.resize(count);
  return Names(properties);
}

bool Listed(const std::vector<std::string>& names, const char* name) {
  for (const std::string& listed : names) {
    // std::string against a C string compares the text, not the pointers, and the whole name has
    // to match, case included.
    if (listed == name) return true;
  }
  return false;
}

// The query fills `driver` through the chain. Its own pNext stays null, so the returned copy
// points at nothing local.
VkPhysicalDeviceDriverProperties DriverProperties(VkPhysicalDevice device) {
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceProperties2 properties2{};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties2.pNext = &driver;
  vkGetPhysicalDeviceProperties2(device, &properties2);
  return driver;
}

DeviceList ListDevices(VkInstance instance, VkSurfaceKHR surface) {
  DeviceList list;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  list.devices.resize(count);
  vkEnumeratePhysicalDevices(instance, &count, list.devices.data());
  list.devices.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Pushed before the description is made, because DescribeGpu's last argument reads
    // families.back() for this same device. An entry is pushed even when no family can present,
    // which keeps the three lists in step.
    list.families.push_back(PresentingFamily(list.devices[i], surface));
    list.gpus.push_back(DescribeGpu(i, list.devices[i], list.families.back().has_value()));
  }
  return list;
}

// The required extensions are requested without a check here, so a device lacking one fails in
// vkCreateDevice; GpuInfo's missingExtension tells beforehand. The setup fields are filled before
// the device is made: after a false return they describe the attempt, not a working device.
bool CreateDevice(VkPhysicalDevice physical, uint32_t family,
                  const VkPhysicalDeviceProperties& properties, DeviceSetup* setup) {
  // Device extensions: the required ones, then the optional ones that apply.
  const std::vector<std::string> offered = DeviceExtensionNames(physical);
  std::vector<const char*> device_extensions(std::begin(kRequiredExtensions),
                                             std::end(kRequiredExtensions));
  // Vulkan requires this extension to be enabled wherever a device offers it, as layered
  // implementations such as MoltenVK do.
  if (Listed(offered, "VK_KHR_portability_subset")) device_extensions.push_back("VK_KHR_portability_subset");
  setup->hdrMetadata = Listed(offered, "VK_EXT_hdr_metadata");
  if (setup->hdrMetadata) device_extensions.push_back("VK_EXT_hdr_metadata");
  setup->externalMemoryHost = Listed(offered, "VK_EXT_external_memory_host");
  if (setup->externalMemoryHost) device_extensions.push_back("VK_EXT_external_memory_host");

  PresentTimingFacts& timing = setup->timing;
  timing.presentId = Listed(offered, "VK_KHR_present_id");
  timing.presentWait = Listed(offered, "VK_KHR_present_wait");
  timing.turnedOff = BeginsWith(std::getenv("DFMNW_PRESENT_TIMING"), '0');
  VkPhysicalDevicePresentIdFeaturesKHR present_id{};
  present_id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
  VkPhysicalDevicePresentWaitFeaturesKHR present_wait{};
  present_wait.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
  bool& timing_requested = setup->timingRequested;
  // The feature records may be chained into a query only when the device offers their extensions,
  // so both names are checked first. Presents are waited on by their ids, hence both features are
  // needed as well.
  if (timing.presentId && timing.presentWait && !timing.turnedOff) {
    present_id.pNext = &present_wait;
    QueryFeatures(physical, &present_id);
    timing_requested = present_id.presentId == VK_TRUE && present_wait.presentWait == VK_TRUE;
  }

  VkPhysicalDeviceFragmentShadingRateFeaturesKHR shading_rate{};
  shading_rate.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
  bool shading_rate_used = false;
  uint32_t rate_width = 0;
  uint32_t rate_height = 0;
  if (Listed(offered, "VK_KHR_fragment_shading_rate") &&
      ParseShadingRate(std::getenv("DFMNW_SHADING_RATE"), &rate_width, &rate_height)) {
    // The query comes after the switch has parsed, so without a valid DFMNW_SHADING_RATE the
    // extension stays off even on devices that have it.
    QueryFeatures(physical, &shading_rate);
    if (shading_rate.pipelineFragmentShadingRate == VK_TRUE) {
      shading_rate_used = true;
      // The query also set the flags for the other kinds of shading rate the device supports.
      // Clearing the record keeps those off and enables the pipeline rate alone.
      shading_rate = VkPhysicalDeviceFragmentShadingRateFeaturesKHR{};
      shading_rate.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
      shading_rate.pipelineFragmentShadingRate = VK_TRUE;
      device_extensions.push_back("VK_KHR_fragment_shading_rate");
      setup->shadingRateWidth = rate_width;
      setup->shadingRateHeight = rate_height;
      std::fprintf(stderr,
                   "[video] shading rate %ux%u for the game's draws (DFMNW_SHADING_RATE, an "
                   "experiment)\n",
                   rate_width, rate_height);
    }
  }
  // Added once the features are confirmed: an offered extension whose feature is missing leaves
  // timingRequested false and isn't enabled.
  if (timing_requested) {
    device_extensions.push_back("VK_KHR_present_id");
    device_extensions.push_back("VK_KHR_present_wait");
  }

  // Core features: those of the list that the device has; dynamic rendering always.
  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(physical, &supported);
  VkPhysicalDeviceFeatures enabled{};
  // Copying the supported flag never asks for a missing feature, which would make vkCreateDevice
  // fail. The caller gets no record of which of these were off.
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
  // chain_end points at the pNext that the next optional record is written to, so a block that is
  // skipped leaves no gap. With timing and host query reset but no shading rate, the chain is
  // dynamic_rendering, present_id, present_wait, host_query_reset.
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

  // Occlusion queries.
  VkPhysicalDeviceHostQueryResetFeatures host_query_reset{};
  host_query_reset.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
  bool& host_reset = setup->hostQueryReset;
  if (OcclusionOn()) {
    // Host query reset is core from Vulkan 1.2. This check decides just how queries are reset: a
    // 1.1 device with precise queries still gets them below, with hostQueryReset left false.
    if (supported.occlusionQueryPrecise == VK_TRUE && properties.apiVersion >= VK_API_VERSION_1_2) {
      QueryFeatures(physical, &host_query_reset);
      host_reset = host_query_reset.hostQueryReset == VK_TRUE;
      host_query_reset.pNext = nullptr;
      // Chained only when supported; the record already holds VK_TRUE from the query, so it serves
      // as the request too.
      if (host_reset) {
        *chain_end = &host_query_reset;
        chain_end = &host_query_reset.pNext;
      }
    }
    if (supported.occlusionQueryPrecise == VK_TRUE) {
      enabled.occlusionQueryPrecise = VK_TRUE;
      setup->occlusionQueries = true;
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

  // The device, with one queue of the family.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.pNext = &dynamic_rendering;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<uint32_t>(device_extensions.size());
  device_info.ppEnabledExtensionNames = device_extensions.data();
  // The core features travel here and the extension features through pNext. Vulkan forbids a
  // VkPhysicalDeviceFeatures2 in the chain while this pointer is set, so new core features belong
  // in `enabled`.
  device_info.pEnabledFeatures = &enabled;
  if (!CheckVulkanResult(vkCreateDevice(physical, &device_info, nullptr, &setup->device),
                         "vkCreateDevice")) {
    // Nothing may rely on what a failed call left in the handle, so it goes back to null.
    setup->device = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

}  // namespace video::detail
