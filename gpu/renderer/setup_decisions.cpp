/*
 * Turns device properties, options and environment text into set-up choices and the log lines that
 * report them. A choice and its line are mostly separate functions, so a caller picks with one and
 * hands the result, or the same inputs, to the other. Nothing here calls Vulkan or keeps state;
 * ApplyIntelDefaults alone writes to its argument. An empty string means there is nothing to
 * print.
 */
#include "gpu/renderer/setup_decisions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

// Vulkan packs a version as major << 22 | minor << 12 | patch, so 1.2.0 is 0x400000 + 0x2000 and
// any 1.2 patch level compares as at least this.
constexpr uint32_t kVulkan12 = 0x402000;
constexpr VkDeviceSize kWholeGuestMemory = 0x20000000;
constexpr uint32_t kDriverAmdProprietary = 1;
constexpr uint32_t kDriverMesaTurnip = 18;

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// Each ...Set flag marks a value that must survive, so only unset options change. The push size is
// worked out from the whole options struct and therefore comes after the five assignments. The
// line prints the final values, overrides included.
std::string ApplyIntelDefaults(Options& o) {
  if (!o.passMergeSet) o.passMerge = 3;
  if (!o.clearFlushRectSet) o.clearFlushRect = true;
  if (!o.directCubeSet) o.directCube = true;
  if (!o.fusePartialSet) o.fusePartial = true;
  if (!o.untiledAreaSet) o.untiledArea = 1;
  o.resolvePushBytes = ResolvePushBytes(o);
  return fmt::format(
      "[renderer] passes: merge {}, clear flush rect {}, direct cubes {}, fused partial resolves {}, untiled area "
      "{}, barrier level {} (an Intel integrated GPU; DFMNW_* variables override)\n",
      o.passMerge, OnOff(o.clearFlushRect), OnOff(o.directCube), OnOff(o.fusePartial), OnOff(o.untiledArea != 0),
      o.passBarrierConfigured);
}

// The device limit is tested first because no text can override it. With a 128 MB limit even "0"
// gives true; at exactly 512 MB or more, only a text beginning with '1' splits.
bool SplitMemory(const char* splitMemory, VkDeviceSize maxStorageBufferRange) {
  if (maxStorageBufferRange < kWholeGuestMemory) return true;
  return splitMemory != nullptr && splitMemory[0] == '1';
}

std::string SplitMemoryIgnoredLine(const char* splitMemory, VkDeviceSize maxStorageBufferRange) {
  if (splitMemory == nullptr || splitMemory[0] == '1' || maxStorageBufferRange >= kWholeGuestMemory) return {};
  // The shift rounds down to whole megabytes: 134217728 bytes print as 128.
  return fmt::format(
      "[renderer] DFMNW_SPLIT_MEMORY={} ignored: storage buffers bind up to {} MB here, less than the 512 MB of guest "
      "memory\n",
      splitMemory, static_cast<uint32_t>(maxStorageBufferRange >> 20));
}

std::string SplitMemoryLine(VkDeviceSize maxStorageBufferRange) {
  return fmt::format("[renderer] guest memory bound as 4 parts of {} MB (storage buffers bind up to {} MB here)\n",
                     128, static_cast<uint32_t>(maxStorageBufferRange >> 20));
}

// The text wins over the driver, and its first character alone decides: '1' is on, anything else
// is off. Both sources are string literals, so the returned pointer stays valid.
XmulChoice ChooseXmulBits(const char* xmulBits, uint32_t apiVersion, uint32_t driverId) {
  if (xmulBits != nullptr) return {xmulBits[0] == '1', "DFMNW_XMUL_BITS"};
  const bool turnip = apiVersion >= kVulkan12 && driverId == kDriverMesaTurnip;
  return {turnip, "the default for this driver"};
}

std::string XmulLine(const XmulChoice& choice) {
  return fmt::format("[renderer] SM3 multiply: zero test on the {} ({})\n",
                     choice.on ? "exponent bits" : "float value", choice.source);
}

// Mode 2 is "variables in pixel shaders" in ScalarRegsLine's table; 0 keeps the array.
int ScalarRegsDefault(uint32_t apiVersion, uint32_t driverId) {
  return apiVersion >= kVulkan12 && driverId == kDriverAmdProprietary ? 2 : 0;
}

std::string ScalarRegsLine(int mode) {
  static const char* const kNames[4] = {"array", "variables in vertex shaders", "variables in pixel shaders",
                                        "variables"};
  // The mask keeps the index inside the four names, for negative modes too.
  return fmt::format("[renderer] shader registers: {}\n", kNames[mode & 3]);
}

// The Intel test comes first, so the reported device type doesn't matter there. Integrated,
// virtual and CPU devices otherwise share level 4.
uint32_t GpuClassLevel(bool intelIntegrated, VkPhysicalDeviceType type) {
  if (intelIntegrated) return 1;
  return type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 6 : 4;
}

// Without the device feature the limit is 1, which makes AnisotropyLine's minimum print 1x for an
// explicit level.
float LargestAnisotropy(bool samplerAnisotropy, float maxSamplerAnisotropy) {
  return samplerAnisotropy ? maxSamplerAnisotropy : 1.0f;
}

uint32_t AutoAnisotropy(VkPhysicalDeviceType type) { return type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 16 : 4; }

std::string AnisotropyLine(double setting, float largest, uint32_t autoLevel) {
  // The "game" choice is stored beyond the signed range; negative values mean the same.
  const bool game = setting < 0 || setting > static_cast<double>(INT32_MAX);
  if (game) return "[renderer] anisotropic filtering: the game's\n";
  // The range test above has to come before this cast, since converting an out-of-range double to
  // int32_t is undefined. A setting of 8 with a largest level of 4 prints 4; 0 takes the automatic
  // level.
  const int32_t value = static_cast<int32_t>(setting);
  const float level = value == 0 ? static_cast<float>(autoLevel) : std::min(largest, static_cast<float>(value));
  return fmt::format("[renderer] anisotropic filtering: {}x\n", level);
}

// Only a leading '1' or '0' decides; unset or other text falls through to the hooks.
bool WantTimestampPool(const char* gpuTiming, bool frameStatsHooks) {
  if (gpuTiming != nullptr && gpuTiming[0] == '1') return true;
  if (gpuTiming != nullptr && gpuTiming[0] == '0') return false;
  return frameStatsHooks;
}

std::string OcclusionLine(bool made) {
  if (made)
    return fmt::format("[renderer] occlusion queries counted: {} per command buffer, {} command buffers\n",
                       kOcclusionQueriesPerSlot, kFrameSlotCount);
  return fmt::format("[renderer] occlusion query pools ({} x {}) couldn't be made: queries report zero samples\n",
                     kOcclusionQueriesPerSlot, kFrameSlotCount);
}

std::string BarrierLine(const Options& o) {
  // The levels aren't bit flags: 1 is pass ends, 2 adds the 1x resolves, and 3 is the 1x resolves
  // alone.
  static const char* const kWhat[4] = {"", "pass ends", "pass ends and 1x resolves", "1x resolves"};
  if (o.passBarrierConfigured == 0) return {};
  return fmt::format("[renderer] DFMNW_PASS_BARRIER={}: {} leave the vertex stages out of their barriers{}\n",
                     o.passBarrierConfigured, kWhat[o.passBarrierConfigured & 3],
                     o.passBarrierAlternates ? " (every other [perf] window: DFMNW_PASS_BARRIER_ALT)" : "");
}

std::string UntiledAreaLine(const Options& o) {
  if (o.untiledArea == 0) return {};
  return fmt::format(
      "[renderer] DFMNW_UNTILED_AREA{}: untiled passes load and store their draws' guest viewport, not the whole "
      "target\n",
      o.untiledArea == 2 ? "=alt (every other [perf] window)" : "");
}

}  // namespace gpu::renderer
