#pragma once
// A plain Vulkan loop, the renderer benchmarks' outside reference for the command processor's
// CPU time: a frame records a given number of render passes sharing push-constant draws,
// compute dispatches over the picture and image copies with trivial shaders, split over a
// given number of submissions, and waits for the frame's last one. It runs on its own
// instance and device without layers, like the program the scenes run in, and measures its
// thread's CPU time as the scheduler counts it (CLOCK_THREAD_CPUTIME_ID), as the command
// processor's "[cp-time]" line does, with the CPU of its waits for its fence apart: the
// working figure is compared with the command processor's, whose waits are left out too.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plain_loop {

// What a frame does; fractional counts come out right on average over a run.
struct Counts {
  double passes = 0, draws = 0, dispatches = 0, copies = 0, submits = 1;
};

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

struct Loop {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0;
  Image target, other;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkPipelineLayout drawLayout = VK_NULL_HANDLE, computeLayout = VK_NULL_HANDLE;
  VkPipeline draw = VK_NULL_HANDLE, compute = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandPool commands = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> buffers;  // one a submission of a frame
  VkFence fence = VK_NULL_HANDLE;
  // What the fractional counts owe the next frame.
  Counts owed{0, 0, 0, 0, 0};
};

// The loop on the first CPU device (lavapipe), else the first device, with `width` x
// `height` images; false with `error` said when something couldn't be made.
bool Make(Loop& loop, uint32_t width, uint32_t height, std::string& error);

// The thread's CPU ms a frame over a run: all of it, and the part its fence waits took.
struct Cpu {
  double totalMs = 0, waitMs = 0;
  double WorkingMs() const { return totalMs - waitMs; }
};

// Runs `frames` frames of `counts`.
Cpu Run(Loop& loop, uint32_t frames, const Counts& counts);

// This thread's CPU time in ms.
double ThreadCpuMs();

// The median of `values` (0 when empty).
double Median(std::vector<double> values);

}  // namespace plain_loop
