#pragma once
// The tone stage on the device: its set and pipeline layouts, the tone-wrapped scale shader and
// its pipeline, the 256x1 half-float table image and its staging buffer. BuildTonePipeline runs
// once a frame with a picture; the stage is off while Brightness is 0 and the display gamma is
// off, and off for the run after any failure of its objects. Main thread.

#include <vulkan/vulkan.h>

#include <optional>

#include "video/hdr_output.h"
#include "video/tone.h"

namespace video {

struct ToneObjects {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // 36 push bytes, fragment
  VkShaderModule module = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkFormat pipelineFormat = VK_FORMAT_UNDEFINED;
  HdrTarget table;  // R16G16B16A16_SFLOAT, 256x1
  VkBuffer staging = VK_NULL_HANDLE;  // 2,048 bytes, mapped for the run
  VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
  void* stagingMapped = nullptr;
  std::optional<ToneInputs> built;  // what the table was last built from
  bool tried = false;
  bool ready = false;
};
ToneObjects& Tone();

// True when the tone stage is in use this frame; may record the table's upload.
bool BuildTonePipeline(VkCommandBuffer commands);

// Tests: the table's uploads so far.
std::uint64_t ToneTableUploads();

void DestroyToneObjects();

}  // namespace video
