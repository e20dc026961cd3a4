// The UI's own Vulkan renderer of ImGui's draw data: it records into a dynamic rendering that
// its caller has open (one colour attachment), remakes only its pipeline for a new colour
// format, and takes the font atlas whole whenever the atlas is rebuilt.
//
// Recording submits nothing. The queue is used only by the font upload, under the queue mutex.
// Vertex and index data go through three buffer sets in turn: video output waits for a frame
// slot's fence two frames back, so a set is never rewritten while the GPU reads it.
#pragma once

#include <imgui.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ui/backend_info.h"

namespace ui::renderer {

struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkDeviceSize size = 0;
};

struct FrameBuffers {
  HostBuffer vertices;
  HostBuffer indices;
};

struct FontTexture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  uint32_t frames_left = 0;  // once retired: recorded frames until it may go
};

struct Renderer {
  BackendInfo info;
  VkPhysicalDeviceMemoryProperties memory{};
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex_shader = VK_NULL_HANDLE;
  VkShaderModule fragment_shader = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  FontTexture font;
  std::vector<FontTexture> retired;
  std::array<FrameBuffers, 3> frames;
  uint32_t next_frame = 0;
  // For tests and the benchmark.
  uint64_t pipelines_made = 0;
  uint64_t font_uploads = 0;
  uint64_t draws_recorded = 0;
};

// Makes everything but the font; false (with everything undone) when something can't be made.
bool Create(Renderer& r, const BackendInfo& info, VkFormat format);
// After the queue went idle: destroys everything, retired fonts included.
void Destroy(Renderer& r);
// Remakes the pipeline for another format (the caller's queue is idle); nothing for the same.
bool SetFormat(Renderer& r, VkFormat format);
// Uploads ImGui's atlas (alpha or RGBA) as the font texture and sets its texture id; the old
// texture is destroyed after three recorded frames.
bool UploadFont(Renderer& r, ImFontAtlas& atlas);
// Records the draw data into the open rendering; nothing for empty draw data.
void Record(Renderer& r, const ImDrawData* data, VkCommandBuffer commands);

}  // namespace ui::renderer
