#pragma once
// DFMNW_BLACK_CHECK: every present's front image is counted on the GPU for lit pixels, into
// one of 48 counters of a host-visible buffer that the GPU-done thread reads when the slot
// retires. Set-up makes the buffer and the pipeline; the front-buffer capture dispatches it.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/renderer/compute_pipelines.h"

namespace gpu::renderer {

inline constexpr uint32_t kBlackCheckCounters = 48;
inline constexpr uint32_t kBlackCheckPushBytes = 12;  // width, height, entry

struct BlackCheck {
  VkBuffer buffer = VK_NULL_HANDLE;  // `Lit`: the counters, mapped at TheRenderer().blackCheckResults
  VkDeviceMemory memory = VK_NULL_HANDLE;
  ComputePipeline pipeline;
};
BlackCheck& TheBlackCheck();

// Set-up, with DFMNW_BLACK_CHECK at 1: the counters, the pipeline, the start time and the line.
void SetUpBlackCheck();

// The shader: 8 x 8 groups over the front image; a group's lit pixels added to counter `entry`.
extern const char* const kBlackCheckShader;

}  // namespace gpu::renderer
