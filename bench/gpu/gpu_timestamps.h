#pragma once
// GPU time of work recorded into the renderer's open command buffer, from a pair of
// timestamps around it, for the renderer's benchmarks on the harness's device: medians of a
// number of rounds, each in a command buffer of its own submitted and waited for. Also the
// line a resolve benchmark prints and the copy registers of a 1280x720 resolve they share.
#include <vulkan/vulkan.h>

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/gpu/vulkan_harness.h"

namespace gpu_timestamps {

// The renderer on the harness's device, with no submission at copies of its own accord (the
// timestamps share the command buffer of what they time); false, said, without a device.
inline bool BringUpRenderer() {
  setenv("DFMNW_STARVE_AT_COPIES", "0", 1);
  if (surface_fixture::BringUpRenderer()) return true;
  std::fprintf(stderr, "no Vulkan device or renderer\n");
  return false;
}

// The renderer's command buffers come from the device's own entry points: so do these.
template <typename F>
void LoadEntry(F& f, const char* name) {
  f = reinterpret_cast<F>(vkGetDeviceProcAddr(vk_harness::SharedContext().device, name));
}

class Timer {
 public:
  explicit Timer(int rounds) : rounds_(rounds) {
    LoadEntry(reset_, "vkCmdResetQueryPool");
    LoadEntry(timestamp_, "vkCmdWriteTimestamp");
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    vkCreateQueryPool(vk_harness::SharedContext().device, &info, nullptr, &pool_);
  }

  // Median milliseconds of `record`; `after` runs on the same thread once each round's
  // buffer is done.
  double Ms(const std::function<void()>& record, const std::function<void()>& after = {}) {
    using namespace gpu::renderer;
    std::vector<double> ms;
    for (int round = 0; round < rounds_; ++round) {
      renderer_harness::OnCommandProcessor([&] {
        BeginCommandBuffer();
        reset_(Slots().open, pool_, 0, 2);
        timestamp_(Slots().open, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool_, 0);
        record();
        timestamp_(Slots().open, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool_, 1);
        SubmitAndWaitIdle();
        if (after) after();
      });
      uint64_t ticks[2] = {};
      vkGetQueryPoolResults(vk_harness::SharedContext().device, pool_, 0, 2, sizeof ticks, ticks, 8,
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      ms.push_back(static_cast<double>(ticks[1] - ticks[0]) * TheRenderer().facts.timestampPeriod / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }

 private:
  int rounds_;
  VkQueryPool pool_ = VK_NULL_HANDLE;
  PFN_vkCmdResetQueryPool reset_ = nullptr;
  PFN_vkCmdWriteTimestamp timestamp_ = nullptr;
};

inline void Line(const char* what, double ms, const char* reference, double referenceMs, double goal) {
  std::printf("%-46s %8.3f ms   %-36s %8.3f ms   ratio %5.2fx (goal <= %.0fx)\n", what, ms, reference, referenceMs,
              ms / referenceMs, goal);
}

// A resolve of (0,0)-(1280,720) of colour target 0 at pitch 1280 to format 6 tiled, endian 2,
// into `dest`, its vertices at `vertices`.
inline void ResolveRegisters(uint32_t dest, uint32_t vertices) {
  uint32_t* v = renderer_harness::Registers().values;
  v[0x2000] = 1280;
  v[0x2001] = 0;
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = 1;
  v[0x2318] = 0;
  v[0x2319] = dest;
  v[0x231A] = 720u << 16 | 1280u;
  v[0x231B] = 2 | 6u << 7;
  v[0x4800] = vertices | 3;
  v[0x4801] = 6u << 2 | 2;
  const float xy[6] = {0, 0, 1280, 0, 1280, 720};
  for (int i = 0; i < 6; ++i) {
    const uint32_t word = __builtin_bswap32(std::bit_cast<uint32_t>(xy[i]));
    std::memcpy(surface_fixture::Guest() + vertices + 4 * i, &word, 4);
  }
}

}  // namespace gpu_timestamps
