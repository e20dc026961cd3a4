// Reads arbitrary bytes as the value of each of video output's text switches; the choice of
// GPU must stay one of the devices that can present, window steps must be well formed, and an
// upscale comparison's name must be safe in a file name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "video/display.h"
#include "video/gpu_choice.h"
#include "video/present_checks.h"
#include "video/startup_rules.h"
#include "video/upscale_compare.h"

namespace {

const std::vector<video::GpuInfo> kMachine = {
    {0, 1, false, "Intel(R) UHD Graphics 620", 0, true, ""},
    {1, 2, false, "NVIDIA GeForce GTX 1650", 4ull << 30, true, ""},
    {2, 4, false, "llvmpipe (LLVM 15.0.6, 256 bits)", 8ull << 30, false, ""},
    {3, 2, true, "Microsoft Direct3D12 (AMD Radeon 0x1)", 8ull << 30, true, "VK_KHR_push_descriptor"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* value = text.c_str();  // stops at the first NUL, as an environment value would

  const video::GpuChoice choice = video::ChooseGpu(kMachine, value);
  if (choice.index < 0 || choice.index >= static_cast<int64_t>(kMachine.size())) __builtin_trap();
  if (!kMachine[choice.index].canPresent) __builtin_trap();
  if (video::ListGpus(kMachine, choice).empty()) __builtin_trap();

  for (const video::WindowAtStep& step : video::ParseWindowAtText(value)) {
    const bool size = step.width > 0 && step.height > 0;
    const bool mode = (step.width == video::WindowAtStep::kFullscreen ||
                       step.width == video::WindowAtStep::kWindowed) &&
                      step.height == 0;
    if (!size && !mode) __builtin_trap();
  }

  const video::RefreshMultipleOption option = video::ParseRefreshMultiple(value);
  if (option.mode == video::RefreshMultipleOption::kForced && (option.forced < 2 || option.forced > 4)) {
    __builtin_trap();
  }
  uint32_t width = 0;
  uint32_t height = 0;
  video::ParseShadingRate(value, &width, &height);

  // One time an item, and a comparison's name safe in a file name.
  const std::string items(value);
  const std::size_t commas = static_cast<std::size_t>(std::count(items.begin(), items.end(), ','));
  if (video::PresentCheckTimes(value).size() != commas + 1) __builtin_trap();
  const int kind = video::PresentCheckKind(value);
  if (kind < 0 || kind > 2) __builtin_trap();
  for (const video::UpscaleCompareEntry& entry : video::ParseUpscaleCompare(value)) {
    if (entry.name.find_first_of("/:,") != std::string::npos || entry.name.find("..") != std::string::npos)
      __builtin_trap();
    if (entry.kind < 0 || entry.kind > 2 || (entry.atSourceSize && entry.kind != 1)) __builtin_trap();
  }
  return 0;
}
