// The tone stage on the device (see tone_pipeline.h).

#include "video/tone_pipeline.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/display_gamma.h"
#include "video/hand_over.h"
#include "video/post_processing.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Counts recorded uploads for the whole run; DestroyToneObjects leaves it alone.
std::uint64_t g_uploads = 0;

VkDevice Device() { return GetVulkanContext() != nullptr ? GetVulkanContext()->device : VK_NULL_HANDLE; }

template <typename Handle, typename Destroy>
void Release(Handle& handle, Destroy destroy) {
  // Null handles are skipped and released ones are nulled, so partly made sets of objects and
  // repeated calls are both handled.
  if (handle != VK_NULL_HANDLE) destroy(Device(), handle, nullptr);
  handle = VK_NULL_HANDLE;
}

// Step 2: the objects, once a run; false leaves the stage off.
bool MakeToneObjects(ToneObjects& t) {
  // Each step that fails returns at once and leaves the earlier objects in t, where
  // DestroyToneObjects finds them.
  const std::string source = WrapWithTone(ScaleSource());
  if (source.empty()) {
    std::fputs("[video] tone: the scale shader has no single main to wrap; Brightness is off\n", stderr);
    return false;
  }
  t.setLayout = MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                  VK_SHADER_STAGE_FRAGMENT_BIT, "tone set layout");
  if (t.setLayout == VK_NULL_HANDLE) return false;
  t.layout = MakePushPipelineLayout(t.setLayout, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(ScalePush),
                                    "tone pipeline layout");
  if (t.layout == VK_NULL_HANDLE) return false;
  t.module = CompilePostShader(source.c_str(), 1);
  if (t.module == VK_NULL_HANDLE) return false;
  if (!CreateHdrTarget(t.table, {256, 1}, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                       "tone table image", VK_FORMAT_R16G16B16A16_SFLOAT, "tone table memory", "tone table view"))
    return false;
  // 256 texels of four 2-byte halves make 2048 bytes, the size UploadTable copies; the two must
  // change together.
  return MakeHostBuffer(t.staging, t.stagingMemory, t.stagingMapped, 2048, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                        {"tone staging buffer", "tone staging memory", "tone staging memory", "tone staging map"});
}

void UploadTable(VkCommandBuffer commands, ToneObjects& t, const ToneInputs& inputs) {
  GammaRamp ramp{};
  // With the gamma on but no ramp copied, the table falls back to the plain i / 255 levels, still
  // with the brightness applied.
  const bool hasRamp = inputs.displayGamma && CopyGammaRamp(ramp) != 0;
  const ToneTable table = BuildToneTable(inputs.brightness, hasRamp ? &ramp : nullptr);
  const auto texels = ToneTableToHalf(table);
  // No submitted frame may still read the buffer while it is overwritten.
  WaitQueueIdle();
  std::memcpy(t.stagingMapped, texels.data(), sizeof texels);
  // The UNDEFINED old layout lets the former texels be dropped, which is fine as the copy rewrites
  // all 256, and it lets the first upload and later ones share this path.
  RecordImageBarrier(commands, t.table.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {256, 1, 1};
  vkCmdCopyBufferToImage(commands, t.staging, t.table.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Makes the fragment shader's reads wait for the copy and moves the image to the layout it is
  // sampled in. Without it the draw could read a half-written table.
  RecordImageBarrier(commands, t.table.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  ++g_uploads;
  // Set as soon as the upload is recorded, so the command buffer must then be submitted: the next
  // frame with equal inputs won't record it again.
  t.built = inputs;
  std::fputs(ToneLine(inputs, table).c_str(), stderr);
}

}  // namespace

ToneObjects& Tone() {
  static ToneObjects objects;
  return objects;
}

std::uint64_t ToneTableUploads() { return g_uploads; }

// Reads the settings on each call, then makes whatever is still lacking: the objects once, the
// pipeline for the current target format, and the table when its inputs moved. The upload is
// recorded into commands, so this has to run before the draw that samples the table, and outside a
// render pass because of the copy.
bool BuildTonePipeline(VkCommandBuffer commands) {
  ToneObjects& t = Tone();
  ToneInputs inputs;
  inputs.brightness = ClampBrightness(settings::GetValue(settings::ids::kBrightness));
  inputs.displayGamma = settings::GetValue(settings::ids::kDisplayGamma) != 0;
  // Leaves before anything is made, so a run with neutral settings never compiles the shader.
  // Objects made earlier are kept for when the stage is turned on again.
  if (!ToneWanted(inputs.brightness, inputs.displayGamma)) return false;
  if (!t.tried) {
    // Set before the attempt so that a failure isn't retried, with its message, on every frame.
    t.tried = true;
    t.ready = MakeToneObjects(t);
  }
  if (!t.ready) return false;
  const VkFormat format = PostTargetFormat();
  // Only the pipeline depends on the target format; the module, layouts and table outlive a change
  // between SDR and HDR targets.
  if (t.pipeline == VK_NULL_HANDLE || t.pipelineFormat != format) {
    Release(t.pipeline, vkDestroyPipeline);
    const auto start = std::chrono::steady_clock::now();
    t.pipeline = MakePostPipeline(t.module, t.layout);
    if (t.pipeline == VK_NULL_HANDLE) {
      std::fputs("[video] tone: the pipeline couldn't be made; Brightness is off\n", stderr);
      // With tried still true this keeps the stage off until DestroyToneObjects resets both.
      t.ready = false;
      return false;
    }
    t.pipelineFormat = format;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "[video] tone: pipeline made in %.0f ms\n", ms);
  }
  // Read before UploadTable copies the ramp, so the recorded count is never newer than the levels
  // that were copied.
  if (inputs.displayGamma) inputs.rampCount = GammaRampCount();
  if (ToneTableStale(t.built, inputs)) UploadTable(commands, t, inputs);
  return true;
}

void DestroyToneObjects() {
  ToneObjects& t = Tone();
  // The memory is unmapped before it is freed, and the buffer goes before the memory it is bound
  // to. The device must still exist and the GPU must be done with these objects.
  if (t.stagingMapped != nullptr) vkUnmapMemory(Device(), t.stagingMemory);
  t.stagingMapped = nullptr;
  Release(t.staging, vkDestroyBuffer);
  Release(t.stagingMemory, vkFreeMemory);
  DestroyHdrTarget(t.table);
  Release(t.pipeline, vkDestroyPipeline);
  Release(t.module, vkDestroyShaderModule);
  Release(t.layout, vkDestroyPipelineLayout);
  Release(t.setLayout, vkDestroyDescriptorSetLayout);
  // Also clears tried, ready and built, so the next BuildTonePipeline makes the objects anew and
  // uploads the table again.
  t = ToneObjects{};
}

}  // namespace video
