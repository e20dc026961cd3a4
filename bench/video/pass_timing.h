#pragma once
// Timing of the post-processing benchmarks' passes on the harness's device: each round in a
// command buffer of its own, submitted and waited for; the medians of the GPU time between two
// timestamps around the timed part and of the process's CPU time a round (on a CPU rasteriser
// the work a pass costs, however busy the machine), and a checksum of a picture read back so
// two builds' pictures can be compared byte for byte.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "tests/gpu/vulkan_harness.h"

namespace pass_timing {

using Record = std::function<void(VkCommandBuffer)>;

inline double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// FNV-1a over the bytes.
inline std::uint64_t Checksum(const void* data, std::size_t bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ static_cast<const std::uint8_t*>(data)[i]) * 1099511628211ull;
  return h;
}

struct Medians {
  double gpuMs = 0;
  double cpuMs = 0;
};

class Timer {
 public:
  Timer() {
    const vk_harness::Context& harness = vk_harness::SharedContext();
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    vkCreateQueryPool(harness.device, &info, nullptr, &pool_);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(harness.physical, &properties);
    period_ = properties.limits.timestampPeriod;
  }
  ~Timer() { vkDestroyQueryPool(vk_harness::SharedContext().device, pool_, nullptr); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // `rounds` rounds after `warmUp` untimed ones; `before` and `after` are recorded outside the
  // timestamps.
  Medians Rounds(int warmUp, int rounds, const Record& timed, const Record& before = {}, const Record& after = {}) {
    std::vector<double> gpu, cpu;
    for (int round = 0; round < warmUp + rounds; ++round) {
      const double cpuStart = CpuMs();
      vk_harness::SubmitOnce([&](VkCommandBuffer c) {
        vkCmdResetQueryPool(c, pool_, 0, 2);
        if (before) before(c);
        vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool_, 0);
        timed(c);
        vkCmdWriteTimestamp(c, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool_, 1);
        if (after) after(c);
      });
      std::uint64_t ticks[2] = {};
      vkGetQueryPoolResults(vk_harness::SharedContext().device, pool_, 0, 2, sizeof ticks, ticks, sizeof ticks[0],
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      if (round < warmUp) continue;
      gpu.push_back(static_cast<double>(ticks[1] - ticks[0]) * period_ / 1e6);
      cpu.push_back(CpuMs() - cpuStart);
    }
    std::sort(gpu.begin(), gpu.end());
    std::sort(cpu.begin(), cpu.end());
    return {gpu[gpu.size() / 2], cpu[cpu.size() / 2]};
  }

 private:
  VkQueryPool pool_ = VK_NULL_HANDLE;
  float period_ = 1;
};

}  // namespace pass_timing
