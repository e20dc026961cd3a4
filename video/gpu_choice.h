// Which Vulkan device the program uses, and why, in one "[video]" line. Pure functions over a
// list of devices, as video start-up describes them; DFMNW_GPU names another by its index in
// the list or by part of its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace video {

// One Vulkan physical device, in the loader's order.
struct GpuInfo {
  uint64_t index = 0;  // position in the loader's list, from 0
  uint32_t type = 0;   // VkPhysicalDeviceType
  bool onDirect3D12 = false;  // a Vulkan driver layered on Direct3D 12
  std::string name;
  uint64_t deviceLocalBytes = 0;
  bool canPresent = false;    // a graphics queue family can present to the window
  std::string missingExtension;  // the first required extension it lacks; empty: none
};

struct GpuChoice {
  int64_t index = -1;  // the chosen device's index; -1 when none can present
  std::string reason;
  std::string request;  // DFMNW_GPU, trimmed; empty when unset or blank
  std::string problem;  // what was wrong with the request; empty when nothing was
};

// The position in `list` of the best device that can present, leaving out the device whose
// index is `left_out` (-1: none); -1 when there is none.
int64_t BestGpu(const std::vector<GpuInfo>& list, int64_t left_out);
// Why `chosen` beat `runner_up`.
std::string CompareGpus(const GpuInfo& chosen, const GpuInfo& runner_up);
// The choice for the list, with DFMNW_GPU's value (null when unset).
GpuChoice ChooseGpu(const std::vector<GpuInfo>& list, const char* request);
// The devices and the choice, as one line's text.
std::string ListGpus(const std::vector<GpuInfo>& list, const GpuChoice& choice);
// The text without leading and trailing blanks and tabs; null gives an empty text.
std::string TrimGpuRequest(const char* text);
// "integrated", "discrete", "virtual", "software" or "other" for a VkPhysicalDeviceType.
const char* GpuKindWord(uint32_t type);

}  // namespace video
