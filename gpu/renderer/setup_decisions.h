#pragma once
// Set-up's device-dependent choices and their lines, each a function of the properties,
// options and settings it reads, so that every branch can be tried without such a device.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/renderer/options.h"

namespace gpu::renderer {

// The lighter defaults of an Intel integrated GPU for the five options the environment left
// unset, the resolve push size worked out again, and the "[renderer] passes: ..." line.
std::string ApplyIntelDefaults(Options& options);

// DFMNW_SPLIT_MEMORY's text or, unset, whether the device binds less than 512 MB. A device
// that can't bind 512 MB in one descriptor is split whatever the text says.
bool SplitMemory(const char* splitMemory, VkDeviceSize maxStorageBufferRange);
// The line of a "0" that such a device overrides, or empty.
std::string SplitMemoryIgnoredLine(const char* splitMemory, VkDeviceSize maxStorageBufferRange);
std::string SplitMemoryLine(VkDeviceSize maxStorageBufferRange);

struct XmulChoice {
  bool on = false;
  const char* source = "";
};
// driverId counts only on a Vulkan 1.2 device.
XmulChoice ChooseXmulBits(const char* xmulBits, uint32_t apiVersion, uint32_t driverId);
std::string XmulLine(const XmulChoice& choice);

int ScalarRegsDefault(uint32_t apiVersion, uint32_t driverId);
std::string ScalarRegsLine(int mode);

uint32_t GpuClassLevel(bool intelIntegrated, VkPhysicalDeviceType type);

float LargestAnisotropy(bool samplerAnisotropy, float maxSamplerAnisotropy);
uint32_t AutoAnisotropy(VkPhysicalDeviceType type);
// The Anisotropic Filtering setting's value as stored (4294967295: the game's).
std::string AnisotropyLine(double setting, float largest, uint32_t autoLevel);

// DFMNW_GPU_TIMING's text, and whether the frame-statistics hooks are on.
bool WantTimestampPool(const char* gpuTiming, bool frameStatsHooks);

std::string OcclusionLine(bool made);
// Empty when the configured level or the mode is 0.
std::string BarrierLine(const Options& options);
std::string UntiledAreaLine(const Options& options);

}  // namespace gpu::renderer
