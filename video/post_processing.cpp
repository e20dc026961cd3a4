// The post-processing chain's objects and recording steps (see post_processing.h).

#include "video/post_processing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/chain_stamps.h"
#include "video/fsr1.h"
#include "video/hand_over.h"
#include "video/image_retry.h"
#include "video/picture_copy.h"
#include "video/post_shaders.h"
#include "video/refresh_grid.h"
#include "video/swapchain.h"
#include "video/tone_pipeline.h"
#include "video/upscale_ab.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Read by the video module's static initialiser.
const bool g_fast_scale = [] {
  // Only the exact text "1" turns it on. The value is fixed for the whole run, so the shader
  // compiled from ScaleSource and the printed line agree.
  const char* value = std::getenv("DFMNW_FAST_SCALE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}();

// Remembers the first attempt at building the objects. kUnavailable lasts until
// DestroyPostProcessing, so a failed build isn't repeated each frame.
enum class Outcome { kNotTried, kReady, kUnavailable };
Outcome g_outcome = Outcome::kNotTried;
// The test switches guard no other data, so relaxed loads are enough when they are read.
std::atomic<bool> g_unavailable_for_testing{false};
std::atomic<bool> g_images_fail_for_testing{false};

HdrTarget g_still;
VkExtent2D g_still_size{0, 0};
// One retry state per image, so a failure of the still image doesn't hold back the anti-aliasing
// image, or the reverse.
ImageRetry g_still_retry;
ImageRetry g_aa_retry;

VkDevice Device() { return GetVulkanContext() != nullptr ? GetVulkanContext()->device : VK_NULL_HANDLE; }

// Nulls the handle after destroying it, so releasing the same handle twice does nothing the second
// time.
template <typename Handle, typename Destroy>
void Release(Handle& handle, Destroy destroy) {
  if (handle != VK_NULL_HANDLE) destroy(Device(), handle, nullptr);
  handle = VK_NULL_HANDLE;
}

// The GPU must be done with the buffer. Zeroing stagingBytes makes the next ReserveStagingBuffer
// allocate again.
void FreeStaging(FrameSlot& slot) {
  if (slot.stagingMapped != nullptr) vkUnmapMemory(Device(), slot.stagingMemory);
  Release(slot.staging, vkDestroyBuffer);
  Release(slot.stagingMemory, vkFreeMemory);
  slot.stagingMapped = nullptr;
  slot.stagingBytes = 0;
}

bool MakeChainImage(HdrTarget& target, VkExtent2D extent, VkImageUsageFlags usage, VkFormat format) {
  if (g_images_fail_for_testing.load(std::memory_order_relaxed)) {
    // The simulated failure is reported the way a real one is, so a test goes through the same
    // error path.
    CheckVulkanResult(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImage");
    return false;
  }
  return CreateHdrTarget(target, extent, usage, "vkCreateImage", format, "vkAllocateMemory", "vkCreateImageView");
}

// Builds in order of dependency: set layouts, pipeline layouts, shader modules, then pipelines. On
// failure it leaves what it already made in `o`, which DestroyPostProcessing releases. `o` must be
// the object Post() returns, because MakePostPipeline takes the vertex module from there.
bool MakeObjects(PostObjects& o) {
  o.pushDescriptorSet =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(Device(), "vkCmdPushDescriptorSetKHR"));
  const VulkanContext* context = GetVulkanContext();
  // The chain binds its images with push descriptors and draws with dynamic rendering, so it can't
  // run without either function.
  if (o.pushDescriptorSet == nullptr || context->cmdBeginRendering == nullptr) return false;

  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Clamping makes samples beyond the picture's border repeat the edge texel instead of wrapping
  // to the opposite side.
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.maxLod = 0;
  if (!CheckVulkanResult(vkCreateSampler(Device(), &sampler, nullptr, &o.sampler), "post-processing sampler"))
    return false;
  o.scaleSetLayout =
      MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, VK_SHADER_STAGE_FRAGMENT_BIT, "scale set layout");
  // The order of the types sets the bindings: 0 is the sampled source and 1 the storage image, as
  // RecordAntiAliasing writes them.
  o.aaSetLayout = MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
                                    VK_SHADER_STAGE_COMPUTE_BIT, "anti-aliasing set layout");
  if (o.scaleSetLayout == VK_NULL_HANDLE || o.aaSetLayout == VK_NULL_HANDLE) return false;
  o.aaLayout = MakePushPipelineLayout(o.aaSetLayout, VK_SHADER_STAGE_COMPUTE_BIT, sizeof(AaPush),
                                      "anti-aliasing pipeline layout");
  o.scaleLayout = MakePushPipelineLayout(o.scaleSetLayout, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(ScalePush),
                                         "scale pipeline layout");
  if (o.aaLayout == VK_NULL_HANDLE || o.scaleLayout == VK_NULL_HANDLE) return false;
  o.aaModule = CompilePostShader(kAaCs, 2);
  o.vertexModule = CompilePostShader(kFullscreenVs, 0);
  o.scaleModule = CompilePostShader(ScaleSource(), 1);
  if (o.aaModule == VK_NULL_HANDLE || o.vertexModule == VK_NULL_HANDLE || o.scaleModule == VK_NULL_HANDLE)
    return false;
  o.aaPipeline = MakeComputePipeline(o.aaModule, o.aaLayout, "anti-aliasing pipeline");
  if (o.aaPipeline == VK_NULL_HANDLE) return false;
  o.scalePipeline = MakePostPipeline(o.scaleModule, o.scaleLayout);
  if (o.scalePipeline == VK_NULL_HANDLE) return false;
  // Remembered so that BuildScalePipelines can tell when the target's format has changed and the
  // pipeline no longer matches.
  o.scaleFormat = PostTargetFormat();
  return true;
}

// Called once, when the objects are first built, so it describes the settings at that moment. The
// sharpening share is left out for linear scaling.
void PrintPostLine() {
  const int scaling = static_cast<int>(settings::GetValue(settings::ids::kUpscaling));
  const char* word = scaling == kScalingLinear ? "linear" : scaling == kScalingFsr1 ? "FSR 1 (enlarging; else bicubic)"
                                                                                    : "bicubic";
  char sharpen[32] = "";
  if (scaling != kScalingLinear) std::snprintf(sharpen, sizeof sharpen, ", sharpen %.2f", SharpeningShare());
  std::fprintf(stderr, "[video] post-processing: %s, %s scaling%s%s\n",
               settings::GetValue(settings::ids::kAntiAliasing) != 0 ? "anti-aliasing" : "no anti-aliasing", word,
               sharpen, g_fast_scale ? " (DFMNW_FAST_SCALE: 7 fetches)" : "");
}

// The destination set stays null because push descriptors ignore it. `image` is kept as a pointer,
// so the caller's struct must live until the push is recorded.
VkWriteDescriptorSet ImageWrite(std::uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo* image) {
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = type;
  write.pImageInfo = image;
  return write;
}

}  // namespace

// `name` only labels an error report. The caller owns the pipeline and must be ready for null.
VkPipeline MakeComputePipeline(VkShaderModule module, VkPipelineLayout layout, const char* name) {
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
                "main", nullptr};
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (!CheckVulkanResult(vkCreateComputePipelines(Device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), name))
    return VK_NULL_HANDLE;
  return pipeline;
}

// An image of `format` made or kept at this size; a frame still in flight may read the old one.
bool EnsureChainImage(HdrTarget& target, VkExtent2D& made, ImageRetry& retry, VkFormat format,
                      VkImageUsageFlags usage, std::uint32_t width, std::uint32_t height) {
  // The usual case: the size is unchanged and the image is reused without touching the retry
  // state.
  if (target.image != VK_NULL_HANDLE && made.width == width && made.height == height) return true;
  const VkExtent2D size{width, height};
  const std::int64_t now = ImageRetryNowNs();
  // The retry state decides whether to try now, try quietly or wait, so a size that keeps failing
  // isn't allocated on every frame.
  const ImageAttempt attempt = NextImageAttempt(retry, size, now);
  if (attempt == ImageAttempt::kWait) {
    // Still at the size that failed: nothing is left of the last image either.
    return false;
  }
  if (target.image != VK_NULL_HANDLE || target.memory != VK_NULL_HANDLE) {
    // The image is shared by the frames in flight, so the queue must be idle before it is
    // destroyed. This stalls, but only when the size changes.
    WaitQueueIdle();
    DestroyHdrTarget(target);
  }
  // Cleared before the attempt, so that a failure can't leave the old size recorded beside an
  // image that is gone.
  made = {0, 0};
  std::optional<QuietVulkanFailures> quiet;
  // The object lives until the function returns, so its effect covers the creation below. The
  // optional leaves ordinary attempts reporting as usual.
  if (attempt == ImageAttempt::kTryQuietly) quiet.emplace();
  if (!MakeChainImage(target, size, usage, format)) {
    // Creation can fail partway, for example with the image made but no memory, so the remains are
    // released before the failure is noted.
    DestroyHdrTarget(target);
    NoteImageFailed(retry, size, now);
    return false;
  }
  made = size;
  NoteImageMade(retry);
  return true;
}

void SetChainImagesFailForTesting(bool fail) { g_images_fail_for_testing.store(fail); }

PostObjects& Post() {
  static PostObjects objects;
  return objects;
}

bool FastScale() { return g_fast_scale; }
const char* ScaleSource() { return g_fast_scale ? kFastScaleFs : kScaleFs; }

// Under HDR the picture isn't drawn straight into the swapchain, so its pipelines are built for
// the 8-bit intermediate target instead.
VkFormat PostTargetFormat() {
  const SwapchainRecord& swapchain = Swapchain();
  return swapchain.hdrComposite ? VK_FORMAT_B8G8R8A8_UNORM : swapchain.format.format;
}

void SetScalePipelinesUnavailableForTesting(bool unavailable) { g_unavailable_for_testing.store(unavailable); }

// Has to return true before RecordPostChain is recorded. The first call builds everything; later
// calls only check whether the scale pipeline still fits the target's format, which can change
// with HDR or a new swapchain.
bool BuildScalePipelines() {
  if (g_unavailable_for_testing.load(std::memory_order_relaxed)) return false;
  PostObjects& o = Post();
  switch (g_outcome) {
    case Outcome::kUnavailable:
      return false;
    case Outcome::kNotTried:
      if (!MakeObjects(o)) {
        // A failed first build is final for this set of objects, and later calls return false at
        // once.
        g_outcome = Outcome::kUnavailable;
        return false;
      }
      g_outcome = Outcome::kReady;
      PrintPostLine();
      return true;
    case Outcome::kReady:
      break;
  }
  const VkFormat format = PostTargetFormat();
  if (o.scalePipeline != VK_NULL_HANDLE && o.scaleFormat == format) return true;
  Release(o.scalePipeline, vkDestroyPipeline);
  // With the format undefined and the pipeline null, a failed rebuild can't pass the check above
  // on the next call. The outcome stays kReady, because the layouts and modules are still good.
  o.scaleFormat = VK_FORMAT_UNDEFINED;
  o.scalePipeline = MakePostPipeline(o.scaleModule, o.scaleLayout);
  if (o.scalePipeline == VK_NULL_HANDLE) return false;  // tried again next frame
  o.scaleFormat = format;
  return true;
}

// The vertex module must already exist. The target format is read at the time of the call, so a
// pipeline made here has to be rebuilt when that format changes.
VkPipeline MakePostPipeline(VkShaderModule fragment, VkPipelineLayout layout) {
  return MakeFullscreenPipeline(Post().vertexModule, fragment, layout, PostTargetFormat());
}

const HdrTarget& EnsureStillImage(std::uint32_t width, std::uint32_t height) {
  // The result is ignored on purpose of the return value: on failure the returned target holds
  // null handles, which the caller has to test. The image is both a copy destination and a shader
  // source.
  EnsureChainImage(g_still, g_still_size, g_still_retry, VK_FORMAT_B8G8R8A8_UNORM,
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   width, height);
  return g_still;
}

const HdrTarget& StillImage() { return g_still; }
VkExtent2D StillImageSize() { return g_still_size; }

const HdrTarget& EnsureAaImage(std::uint32_t width, std::uint32_t height) {
  PostObjects& o = Post();
  // Storage usage lets the compute pass write the image and sampled usage lets the upscaler read
  // it. On failure the view is null, which RecordAntiAliasing tests.
  EnsureChainImage(o.aa, o.aaSize, g_aa_retry, VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, width,
                   height);
  return o.aa;
}

// Either everything is made and mapped or all three outputs end up null. `memory` must be null on
// entry: if the allocation is never reached, the cleanup releases whatever handle was passed in.
bool MakeHostBuffer(VkBuffer& buffer, VkDeviceMemory& memory, void*& mapped, VkDeviceSize bytes,
                    VkBufferUsageFlags usage, const HostBufferNames& names) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = bytes;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!CheckVulkanResult(vkCreateBuffer(Device(), &info, nullptr, &buffer), names.buffer)) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(Device(), buffer, &needs);
  // Coherent memory makes the CPU's writes visible to the GPU without explicit flushes.
  const int type =
      FindMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  // The test for a negative type comes first and short-circuits, so the cast index above is never
  // used when no memory type fits.
  if (type < 0 || !CheckVulkanResult(vkAllocateMemory(Device(), &allocate, nullptr, &memory), names.memory) ||
      !CheckVulkanResult(vkBindBufferMemory(Device(), buffer, memory, 0), names.bind) ||
      !CheckVulkanResult(vkMapMemory(Device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped), names.map)) {
    mapped = nullptr;
    Release(buffer, vkDestroyBuffer);
    Release(memory, vkFreeMemory);
    return false;
  }
  return true;
}

bool ReserveStagingBuffer(FrameSlot& slot, VkDeviceSize bytes) {
  // The buffer only grows: after an upload of 8 MB, one of 2 MB reuses the same memory.
  if (slot.staging != VK_NULL_HANDLE && slot.stagingBytes >= bytes) return true;
  // The slot's fence has signalled, so its last upload is done with the old buffer.
  FreeStaging(slot);
  // FreeStaging has already nulled the handles, as MakeHostBuffer requires. If this fails, the
  // slot has no buffer and a size of 0, so the next call tries again.
  if (!MakeHostBuffer(slot.staging, slot.stagingMemory, slot.stagingMapped, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      {"vkCreateBuffer", "vkAllocateMemory", "vkBindBufferMemory", "vkMapMemory"}))
    return false;
  slot.stagingBytes = bytes;
  return true;
}

bool BandFilterOption() {
  const char* value = std::getenv("DFMNW_BAND_FILTER");
  // Only the first character counts, so "0" and "0abc" both turn the filter off, while an unset
  // variable leaves it on.
  if (value != nullptr && value[0] == '0') {
    std::fputs("[video] DFMNW_BAND_FILTER=0: anti-aliasing and scaling read across the 16:9 band's edge\n", stderr);
    return false;
  }
  return true;
}

bool BandOn(bool allowed, const BandRect& band, std::uint32_t width, std::uint32_t height) {
  // When the band is the whole picture there is no inner edge to keep apart. A band of 0 to 1280
  // by 0 to 720 in a 1280x720 picture turns the filter off; columns 220 to 1500 of 1720 turn it
  // on.
  const bool whole = band.x0 < 1 && band.y0 < 1 && band.x1 >= static_cast<std::int32_t>(width) &&
                     band.y1 >= static_cast<std::int32_t>(height);
  return allowed && !whole;
}

// Must be recorded outside a rendering scope, because it dispatches compute work. A group covers
// 16x16 pixels and the counts round up, so 1366 columns take 86 groups covering 1376. On false
// nothing has been recorded and the caller goes on with the unfiltered source.
bool RecordAntiAliasing(VkCommandBuffer commands, VkImageView source, std::uint32_t width, std::uint32_t height,
                        const BandRect& band, bool bandOn) {
  PostObjects& o = Post();
  const HdrTarget& aa = EnsureAaImage(width, height);
  if (aa.view == VK_NULL_HANDLE) return false;
  // The old contents are dropped, since the pass writes the image anew. The wait on the fragment
  // stage keeps an earlier frame's draw from still reading the image while this one overwrites it.
  RecordImageBarrier(commands, aa.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
                     VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, o.aaPipeline);
  const VkDescriptorImageInfo in{o.sampler, source, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo out{VK_NULL_HANDLE, aa.view, VK_IMAGE_LAYOUT_GENERAL};
  const VkWriteDescriptorSet writes[] = {ImageWrite(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &in),
                                         ImageWrite(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &out)};
  o.pushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_COMPUTE, o.aaLayout, 0, 2, writes);
  const AaPush push{{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
                    0.5f,
                    bandOn ? 1u : 0u,
                    {band.x0, band.x1, band.y0, band.y1}};
  vkCmdPushConstants(commands, o.aaLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  // 8x8 invocations a group, each a 2x2 block of pixels.
  vkCmdDispatch(commands, (width + 15) / 16, (height + 15) / 16, 1);
  // The layout stays general, so only visibility changes: the result may next be read by the
  // picture's draw or by a compute pass.
  RecordImageBarrier(commands, aa.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                     VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  return true;
}

// Must be recorded inside the rendering opened on the target. The viewport and scissor are the
// picture's rectangle, so nothing is drawn into the bars. The pipeline, layout and push constants
// are chosen together and have to match.
void RecordPictureDraw(VkCommandBuffer commands, UpscalerKind kind, VkPipeline rcasPipeline, bool toneOn,
                       VkImageView sourceView, std::uint32_t pictureWidth, std::uint32_t pictureHeight,
                       const BandRect& band, bool bandOn, std::int32_t viewportX, std::int32_t viewportY,
                       std::uint32_t viewportWidth, std::uint32_t viewportHeight, float sharpen) {
  PostObjects& o = Post();
  const VkViewport viewport{static_cast<float>(viewportX), static_cast<float>(viewportY),
                            static_cast<float>(viewportWidth), static_cast<float>(viewportHeight), 0, 1};
  const VkRect2D scissor{{viewportX, viewportY}, {viewportWidth, viewportHeight}};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);

  const bool fsr = kind == UpscalerKind::kFsr1;
  // At 1:1 the scale shaders draw each texel as it is: one fetch a pixel draws the same bytes.
  const VkPipeline copy = DrawsTexelForTexel(kind, toneOn, pictureWidth, pictureHeight, viewportWidth, viewportHeight)
                              ? PictureCopyPipeline(toneOn)
                              : VK_NULL_HANDLE;
  VkPipelineLayout layout = o.scaleLayout;
  VkPipeline pipeline = o.scalePipeline;
  if (fsr) {
    layout = Fsr1().rcasLayout;
    pipeline = rcasPipeline;
  } else if (toneOn) {
    layout = Tone().layout;
    pipeline = Tone().pipeline;
  }
  // Replaces the pipeline but keeps the layout chosen above, so the copy pipeline must be
  // compatible with the scale layout or, with tone on, the tone layout.
  if (copy != VK_NULL_HANDLE) pipeline = copy;
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // FSR 1 samples the EASU output and ignores sourceView, so RecordEasuPass must have been
  // recorded earlier in this frame.
  const VkDescriptorImageInfo source{o.sampler, fsr ? Fsr1().easu.view : sourceView, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo table{o.sampler, Tone().table.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkWriteDescriptorSet writes[] = {ImageWrite(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &source),
                                         ImageWrite(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &table)};
  // The table's write is prepared every time but pushed only with tone on, because the other
  // layouts have no use for binding 1.
  o.pushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, toneOn ? 2 : 1, writes);
  if (copy != VK_NULL_HANDLE) {
    // At 1:1 a target pixel and its texel differ only by the viewport's origin, so no sizes or
    // band are passed.
    const std::int32_t origin[2] = {viewportX, viewportY};
    vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof origin, origin);
  } else if (fsr) {
    const RcasPush push = MakeRcasPush(sharpen, band, bandOn, viewportX, viewportY, viewportWidth, viewportHeight,
                                       pictureWidth, pictureHeight);
    vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
  } else {
    // Also used with the tone pipeline, so both fragment shaders take the same block. The flag
    // after the sharpening share separates bicubic from linear.
    const ScalePush push{{static_cast<float>(pictureWidth), static_cast<float>(pictureHeight)},
                         sharpen,
                         kind == UpscalerKind::kBicubic ? 1u : 0u,
                         {static_cast<float>(band.x0), static_cast<float>(band.x1), static_cast<float>(band.y0),
                          static_cast<float>(band.y1)},
                         bandOn ? 1u : 0u};
    vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
  }
  // Three vertices without a vertex buffer: one triangle covers the viewport and the scissor trims
  // the rest.
  vkCmdDraw(commands, 3, 1, 0, 0);
}

// Each slot owns three queries, so slot 2 uses 6 to 8. The calls must come in the order 0, 1, 2
// within one command buffer.
void WriteChainTimestamp(VkCommandBuffer commands, FrameSlot& slot, std::uint32_t slotIndex, int which) {
  const VkQueryPool pool = detail::State().timestampPool;
  if (pool == VK_NULL_HANDLE) return;
  if (which == 0) {
    // If the stamps aren't ready, timestampsWritten isn't set here, so a slot that starts with it
    // false skips all its later stamps too.
    if (!ChainStampsReady()) return;
    // Queries must be reset before they are written again, and the reset isn't allowed inside a
    // rendering scope. Stamp 0 is written before any rendering begins.
    vkCmdResetQueryPool(commands, pool, 3 * slotIndex, 3);
    ResetChainStageStamps(commands, slotIndex);
    slot.timestampsWritten = true;
  }
  if (!slot.timestampsWritten) return;
  // Bottom of pipe makes the stamp wait until all earlier commands have finished, so differences
  // measure completed work.
  vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 3 * slotIndex + which);
  // The last stamp is in place now, so the slot's results can be copied out.
  if (which == 2) CopyChainStamps(commands, slotIndex);
}

void WriteChainStageTimestamp(VkCommandBuffer commands, const FrameSlot& slot, std::uint32_t slotIndex, int which) {
  if (slot.timestampsWritten) WriteChainStageStamp(commands, slotIndex, which);
}

void CollectChainTiming(FrameSlot& slot, std::uint32_t slotIndex) {
  const detail::VideoState& state = detail::State();
  if (!slot.timestampsWritten || state.timestampPool == VK_NULL_HANDLE) return;
  // Cleared before anything is read, so a frame is counted at most once, even if its stamps are
  // rejected below.
  slot.timestampsWritten = false;
  // Start, AA done, end, the picture drawn, the UI drawn.
  std::uint64_t t[kChainStamps] = {};
  ReadChainStamps(slotIndex, t);
  // Stamps out of order would make the unsigned differences wrap to huge values, so the whole
  // frame is left out.
  if (t[2] < t[1] || t[1] < t[0]) return;
  const auto ns = [&](std::uint64_t from, std::uint64_t to) {
    // The period is in nanoseconds per tick: 250 ticks at 40 ns make 10000 ns.
    return static_cast<std::uint64_t>(static_cast<double>(to - from) * state.timestampPeriod);
  };
  PresenterCounters& c = Counters();
  const std::uint64_t aaNs = ns(t[0], t[1]);
  // Runs from the start to the end of the chain, so it includes the anti-aliasing time and the UI.
  const std::uint64_t chainNs = ns(t[0], t[2]);
  c.antiAliasingNs.fetch_add(aaNs);
  c.postProcessingNs.fetch_add(chainNs);
  // In time order the stamps are 0, 1, 3, 4, 2. If the stage stamps don't fit between the others,
  // only the upscaling and UI times are skipped. The upscaling share starts where anti-aliasing
  // ends, so it also holds the EASU pass.
  if (t[1] <= t[3] && t[3] <= t[4] && t[4] <= t[2]) {
    c.upscalingNs.fetch_add(ns(t[1], t[3]));
    c.uiNs.fetch_add(ns(t[3], t[4]));
  }
  c.framesTimed.fetch_add(1);
  if (UpscaleAbOn()) {
    // Uses the upscaler stored when the frame was recorded, since the current choice may already
    // be different.
    const std::string line = AddUpscaleAbFrame(UpscaleAbState(), slot.upscaler, chainNs, aaNs);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
  }
}

// Nothing here waits for the GPU, so it must have finished with these objects, and the device must
// still exist. Each handle is nulled and each size zeroed, so the chain can be built again
// afterwards.
void DestroyPostProcessing() {
  DestroyChainStamps();
  DestroyHdrTarget(g_still);
  g_still_size = {0, 0};
  // Forgets earlier failures, so the next image is attempted without waiting.
  g_still_retry = ImageRetry{};
  for (FrameSlot& slot : detail::State().slots) {
    FreeStaging(slot);
    Release(slot.sourceView, vkDestroyImageView);
    DestroyCoversReadback(slot);
  }
  DestroyFsr1Objects();
  DestroyPictureCopy();
  DestroyToneObjects();
  PostObjects& o = Post();
  DestroyHdrTarget(o.aa);
  o.aaSize = {0, 0};
  g_aa_retry = ImageRetry{};
  Release(o.scalePipeline, vkDestroyPipeline);
  Release(o.aaPipeline, vkDestroyPipeline);
  Release(o.scaleModule, vkDestroyShaderModule);
  Release(o.vertexModule, vkDestroyShaderModule);
  Release(o.aaModule, vkDestroyShaderModule);
  Release(o.scaleLayout, vkDestroyPipelineLayout);
  Release(o.aaLayout, vkDestroyPipelineLayout);
  Release(o.scaleSetLayout, vkDestroyDescriptorSetLayout);
  Release(o.aaSetLayout, vkDestroyDescriptorSetLayout);
  Release(o.sampler, vkDestroySampler);
  o.scaleFormat = VK_FORMAT_UNDEFINED;
  // Makes the next BuildScalePipelines build everything. Left at kReady, it would try to make a
  // pipeline from the null modules.
  g_outcome = Outcome::kNotTried;
}

}  // namespace video
