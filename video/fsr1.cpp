// FSR 1 on the device (see fsr1.h), and the chooser over the settings in force.

#include "video/fsr1.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/fsr1_constants.h"
#include "video/hand_over.h"
#include "video/post_processing.h"
#include "video/tone.h"
#include "video/upscalers.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Makes FSR 1's Vulkan objects on demand, fills the push blocks of its two passes, records the
// EASU dispatch and hands out the RCAS pipeline for the draw that follows. Everything works on the
// single set returned by Fsr1(), while g_outcome remembers whether building it succeeded.
// BuildFsr1Pipelines has to succeed before RecordEasuPass, which binds the EASU pipeline without
// checking it. ChooseUpscaler arranges that order by passing PickUpscaler a callback that builds
// first. A failed build isn't tried again until DestroyFsr1Objects resets both the objects and the
// outcome.
enum class Outcome { kNotTried, kReady, kUnavailable };
Outcome g_outcome = Outcome::kNotTried;
UpscalerLog g_log;

VkDevice Device() { return GetVulkanContext() != nullptr ? GetVulkanContext()->device : VK_NULL_HANDLE; }

// Skips null handles and nulls those it destroys, so it works on a half-built set and may be
// called twice on one handle.
template <typename Handle, typename Destroy>
void Release(Handle& handle, Destroy destroy) {
  if (handle != VK_NULL_HANDLE) destroy(Device(), handle, nullptr);
  handle = VK_NULL_HANDLE;
}

// Each layout is attempted only if the one before it was made, so a non-null rcasLayout proves all
// four exist. On failure, whatever was made stays in `f` until DestroyFsr1Objects. No RCAS
// pipeline is made here, because it depends on the target format; RcasPipeline makes it later.
bool MakeFsr1(Fsr1Objects& f) {
  const auto start = std::chrono::steady_clock::now();
  f.easuSetLayout = MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
                                      VK_SHADER_STAGE_COMPUTE_BIT, "FSR 1 EASU set layout");
  if (f.easuSetLayout != VK_NULL_HANDLE)
    f.rcasSetLayout =
        MakePushSetLayout({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                          VK_SHADER_STAGE_FRAGMENT_BIT, "FSR 1 RCAS set layout");
  if (f.rcasSetLayout != VK_NULL_HANDLE)
    f.easuLayout = MakePushPipelineLayout(f.easuSetLayout, VK_SHADER_STAGE_COMPUTE_BIT, sizeof(EasuPush),
                                          "FSR 1 EASU pipeline layout");
  if (f.easuLayout != VK_NULL_HANDLE)
    f.rcasLayout = MakePushPipelineLayout(f.rcasSetLayout, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(RcasPush),
                                          "FSR 1 RCAS pipeline layout");
  if (f.rcasLayout == VK_NULL_HANDLE) {
    std::fputs("[video] FSR 1 is off: its pipeline layouts couldn't be made; bicubic upscaling instead\n", stderr);
    return false;
  }
  VkShaderModule easu = CompilePostShader(Fsr1EasuSource().c_str(), 2);
  f.rcasModules[0] = CompilePostShader(Fsr1RcasSource().c_str(), 1);
  if (easu == VK_NULL_HANDLE || f.rcasModules[0] == VK_NULL_HANDLE) {
    Release(easu, vkDestroyShaderModule);
    std::fputs("[video] FSR 1 is off: its shaders didn't compile; bicubic upscaling instead\n", stderr);
    return false;
  }
  f.easuPipeline = MakeComputePipeline(easu, f.easuLayout, "FSR 1 EASU pipeline");
  // A pipeline doesn't need its shader module once created, so this one goes whether or not
  // creation worked. The RCAS modules are kept, since a format change builds their pipelines anew.
  Release(easu, vkDestroyShaderModule);
  if (f.easuPipeline == VK_NULL_HANDLE) {
    std::fputs("[video] FSR 1 is off: its EASU pipeline couldn't be made; bicubic upscaling instead\n", stderr);
    return false;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "[video] FSR 1: EASU and RCAS compiled in %.0f ms\n", ms);
  return true;
}

VkPipeline RcasFromSettings(bool toneOn) { return BuildFsr1Pipelines() ? RcasPipeline(toneOn) : VK_NULL_HANDLE; }

}  // namespace

Fsr1Objects& Fsr1() {
  static Fsr1Objects objects;
  return objects;
}

// The viewport and the image size are both the whole source. For 1280 to 1920 pixels across, con0
// holds a scale of 0.667 and an offset of -0.167, so output pixel 1 samples at 0.5, halfway
// between the centres of texels 0 and 1.
EasuPush MakeEasuPush(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t outWidth,
                      std::uint32_t outHeight, const BandRect& band, bool bandOn) {
  EasuPush push{};
  const float sw = static_cast<float>(srcWidth), sh = static_cast<float>(srcHeight);
  FsrEasuCon(push.con0, push.con1, push.con2, push.con3, sw, sh, sw, sh, static_cast<float>(outWidth),
             static_cast<float>(outHeight));
  // Both horizontal edges come first, then both vertical ones: the shaders test x against band.xy
  // and y against band.zw.
  push.band[0] = band.x0;
  push.band[1] = band.x1;
  push.band[2] = band.y0;
  push.band[3] = band.y1;
  push.outSize[0] = static_cast<std::int32_t>(outWidth);
  push.outSize[1] = static_cast<std::int32_t>(outHeight);
  push.srcSize[0] = static_cast<std::int32_t>(srcWidth);
  push.srcSize[1] = static_cast<std::int32_t>(srcHeight);
  push.bandOn = bandOn ? 1 : 0;
  return push;
}

RcasPush MakeRcasPush(float sharpen, const BandRect& band, bool bandOn, std::int32_t originX, std::int32_t originY,
                      std::uint32_t outWidth, std::uint32_t outHeight, std::uint32_t srcWidth,
                      std::uint32_t srcHeight) {
  RcasPush push{};
  // FsrRcasCon undoes this logarithm: a share of 0.5 is 1 stop and comes back as 0.5. Zero becomes
  // +infinity and comes back as 0, the shader's pass-through value; a negative share goes the same
  // way instead of giving NaN.
  const float stops = sharpen > 0 ? -std::log2(sharpen) : std::numeric_limits<float>::infinity();
  FsrRcasCon(push.con, stops);
  push.band[0] = band.x0;
  push.band[1] = band.x1;
  push.band[2] = band.y0;
  push.band[3] = band.y1;
  push.origin[0] = originX;
  push.origin[1] = originY;
  push.outSize[0] = static_cast<std::int32_t>(outWidth);
  push.outSize[1] = static_cast<std::int32_t>(outHeight);
  push.srcSize[0] = static_cast<std::int32_t>(srcWidth);
  push.srcSize[1] = static_cast<std::int32_t>(srcHeight);
  push.bandOn = bandOn ? 1 : 0;
  return push;
}

bool BuildFsr1Pipelines() {
  if (g_outcome == Outcome::kNotTried) g_outcome = MakeFsr1(Fsr1()) ? Outcome::kReady : Outcome::kUnavailable;
  return g_outcome == Outcome::kReady;
}

// Needs a successful BuildFsr1Pipelines first, for the layout and the plain module. Each variant
// keeps its own pipeline and the format it was built for.
VkPipeline RcasPipeline(bool toneOn) {
  Fsr1Objects& f = Fsr1();
  const int variant = toneOn ? 1 : 0;
  if (toneOn && !f.toneVariantTried) {
    // Set before the attempt, so a failure is neither recompiled nor reported again on later
    // calls.
    f.toneVariantTried = true;
    const std::string wrapped = WrapWithTone(Fsr1RcasSource());
    if (!wrapped.empty()) f.rcasModules[1] = CompilePostShader(wrapped.c_str(), 1);
    if (f.rcasModules[1] == VK_NULL_HANDLE)
      std::fputs(
          "[video] FSR 1: the RCAS shader with Brightness couldn't be made; bicubic upscaling while the tone is in "
          "use\n",
          stderr);
  }
  if (f.rcasModules[variant] == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  const VkFormat format = PostTargetFormat();
  if (f.rcasPipelines[variant] != VK_NULL_HANDLE && f.rcasFormats[variant] == format) return f.rcasPipelines[variant];
  Release(f.rcasPipelines[variant], vkDestroyPipeline);
  f.rcasPipelines[variant] = MakePostPipeline(f.rcasModules[variant], f.rcasLayout);
  // The format is noted only on success. After a failure the handle is null, so the next call
  // tries again.
  if (f.rcasPipelines[variant] != VK_NULL_HANDLE) f.rcasFormats[variant] = format;
  return f.rcasPipelines[variant];
}

bool RecordEasuPass(VkCommandBuffer commands, VkImageView sourceView, std::uint32_t srcWidth,
                    std::uint32_t srcHeight, std::uint32_t outWidth, std::uint32_t outHeight, const BandRect& band,
                    bool bandOn) {
  Fsr1Objects& f = Fsr1();
  if (!EnsureChainImage(f.easu, f.easuSize, f.easuRetry, VK_FORMAT_R8G8B8A8_UNORM,
                        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                        outWidth, outHeight)) {
    return false;
  }
  const PostObjects& o = Post();
  // Starting from the undefined layout discards the old picture, which is fine because the
  // dispatch rewrites every output pixel. The barrier also holds the compute writes back until
  // earlier fragment reads of this image are done.
  RecordImageBarrier(commands, f.easu.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, f.easuPipeline);
  const VkDescriptorImageInfo in{o.sampler, sourceView, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorImageInfo out{VK_NULL_HANDLE, f.easu.view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet writes[2]{};
  for (int i = 0; i < 2; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstBinding = static_cast<std::uint32_t>(i);
    writes[i].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[0].pImageInfo = &in;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[1].pImageInfo = &out;
  o.pushDescriptorSet(commands, VK_PIPELINE_BIND_POINT_COMPUTE, f.easuLayout, 0, 2, writes);
  const EasuPush push = MakeEasuPush(srcWidth, srcHeight, outWidth, outHeight, band, bandOn);
  vkCmdPushConstants(commands, f.easuLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  // Rounded up to whole 8x8 groups: a height of 1083 gives 136 groups, or 1088 rows, and the
  // shader returns early for the 5 extra ones.
  vkCmdDispatch(commands, (outWidth + 7) / 8, (outHeight + 7) / 8, 1);
  // The layout stays the same; the barrier is here so the RCAS draw waits for the compute writes
  // and sees them.
  RecordImageBarrier(commands, f.easu.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  return true;
}

UpscalerChoice ChooseUpscaler(bool toneOn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                              int outHeight) {
  return PickUpscaler(static_cast<int>(settings::GetValue(settings::ids::kUpscaling)), toneOn, srcWidth, srcHeight,
                      outWidth, outHeight, RcasFromSettings);
}

// Takes the upscaler really drawn, which may differ from the setting read here. g_log lasts from
// call to call, and DestroyFsr1Objects leaves it alone.
void SayDrawnUpscaler(UpscalerKind drawn, std::uint32_t srcWidth, std::uint32_t srcHeight, int outWidth,
                      int outHeight) {
  SayUpscaler(g_log, drawn, static_cast<int>(settings::GetValue(settings::ids::kUpscaling)), SharpeningShare(),
              srcWidth, srcHeight, outWidth, outHeight);
}

void DestroyFsr1Objects() {
  Fsr1Objects& f = Fsr1();
  DestroyHdrTarget(f.easu);
  for (int i = 0; i < 2; ++i) {
    Release(f.rcasPipelines[i], vkDestroyPipeline);
    Release(f.rcasModules[i], vkDestroyShaderModule);
  }
  Release(f.easuPipeline, vkDestroyPipeline);
  Release(f.easuLayout, vkDestroyPipelineLayout);
  Release(f.rcasLayout, vkDestroyPipelineLayout);
  Release(f.easuSetLayout, vkDestroyDescriptorSetLayout);
  Release(f.rcasSetLayout, vkDestroyDescriptorSetLayout);
  // Also clears the tone flag, the formats, the image size and the retry state. With
  // toneVariantTried left set, a rebuilt set would never get its tone module.
  f = Fsr1Objects{};
  g_outcome = Outcome::kNotTried;
}

}  // namespace video
