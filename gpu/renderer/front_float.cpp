/*
 * Builds the float picture for the presenter and, at the requested times, saves it beside the
 * front image. MakeFrontFloatCopy looks up this frame's two float copies, runs a compute shader
 * that keeps the smaller value of each component, and stores the view, swizzle and swap flag in
 * the one shared FrontFloatCopy. WriteFloatChecks later reads that same record, so it has to run
 * after the copy was made. The conversion from half floats to PFM bytes happens on the CPU.
 */
#include "gpu/renderer/front_float.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/front_checks.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/video_calls.h"
#include "platform/file.h"

namespace gpu::renderer {
namespace {

// Groups are 8x8, so the last row and column of groups can reach past the picture; the size test
// drops those pixels. The minimum covers alpha as well.
constexpr const char* kFloatMinimumShader = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba16f) uniform readonly image2D resolved;
layout(binding = 1, rgba16f) uniform readonly image2D graded;
layout(binding = 2, rgba16f) uniform writeonly image2D presented;
layout(push_constant) uniform Push { ivec2 size; } pc;

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= pc.size.x || p.y >= pc.size.y) return;
  imageStore(presented, p, min(imageLoad(resolved, p), imageLoad(graded, p)));
}
)";

// Built at the first call and kept for the rest of the run. The three binding numbers must match
// the shader's and the order in which MakeFrontFloatCopy pushes its images.
const ComputePipeline& FloatMinimumPipeline() {
  static const ComputePipeline pipeline = [] {
    ComputePipeline p;
    const VkDescriptorSetLayoutBinding bindings[] = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
                                                     ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
                                                     ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)};
    CreateComputePipeline(kFloatMinimumShader, bindings, 3, 8, p.setLayout, p.layout, p.pipeline, {});
    return p;
  }();
  return pipeline;
}

// The order matters: the renderer's own work is finished first, then video output lets go of the
// old image and its queue drains, and after that the views go before the image they were made
// from. At the first call there is no old image to withdraw.
void ReplaceFrontFloatImage(FrontFloatCopy& copy, uint32_t width, uint32_t height) {
  SubmitAndWaitIdle();
  if (copy.image.image != VK_NULL_HANDLE) {
    Video().forgetImage(copy.image.image);
    Video().waitQueueIdle();
  }
  copy.views.DestroyViews();
  copy.image.Destroy();
  copy.view = VK_NULL_HANDLE;
  MakeFloatCopyImage(copy.image, width, height,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
  copy.width = width;
  copy.height = height;
  std::fprintf(stderr, "[renderer] HDR: the front buffer's float copy %ux%u goes to the presenter\n", width, height);
}

// Selectors 0 to 3 pick a component, 5 gives 1.0, and 4, 6 and 7 give 0.0. With swap, 2 - selector
// exchanges 0 and 2, while 1 and 3 stay.
float Channel(const uint16_t* pixel, uint32_t selector, bool swap) {
  if (selector >= 4) return selector == 5 ? 1.0f : 0.0f;
  if (swap && selector != 1 && selector != 3) selector = 2 - selector;
  return HalfToFloat(pixel[selector]);
}

FloatCheckState& FloatChecks() {
  static FloatCheckState state;
  return state;
}

}  // namespace

FrontFloatCopy& TheFrontFloatCopy() {
  static FrontFloatCopy copy;
  return copy;
}

VkImageView MakeFrontFloatCopy(const FrontFetch& front, uint32_t width, uint32_t height, bool between,
                               bool showTexture) {
  FrontFloatCopy& copy = TheFrontFloatCopy();
  // 1, 2.
  if (!SceneFloatCopiesOn() || showTexture) return VK_NULL_HANDLE;
  if (between) return copy.view;
  // 3.
  copy.view = VK_NULL_HANDLE;
  // The view was cleared just above, so each early return below also leaves null for the
  // in-between pictures that follow. A scene copy from an earlier frame is refused, because the
  // minimum would mix two frames.
  const SceneFloatCopy& scene = TheHdrCopies().scene;
  if (!front.tiled || scene.copiedFrame != TheRenderer().frame) return VK_NULL_HANDLE;
  const FloatCopy* resolved = FindFloatCopy(front.base, width, height);
  if (resolved == nullptr) return VK_NULL_HANDLE;
  const uint32_t hostWidth = HostFrontEdge(width, resolved->scale.xNum, resolved->scale.xDen);
  const uint32_t hostHeight = HostFrontEdge(height, resolved->scale.yNum, resolved->scale.yDen);
  // The shader reads the scene copy at the same coordinates as the output, so the picture may not
  // be larger than that copy; it may be smaller.
  if (hostWidth > scene.width || hostHeight > scene.height) return VK_NULL_HANDLE;
  if (copy.width != hostWidth || copy.height != hostHeight) ReplaceFrontFloatImage(copy, hostWidth, hostHeight);
  // 4.
  BeginCommandBuffer();
  PushedSet set;
  set.Image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, resolved->image.view);
  set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, scene.image.view);
  set.Image(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, copy.image.view);
  const int32_t size[2] = {static_cast<int32_t>(hostWidth), static_cast<int32_t>(hostHeight)};
  // Group counts are rounded up: a width of 1284 gives (1284 + 7) / 8 = 161 groups, which reach
  // 1288 pixels.
  Dispatch(FloatMinimumPipeline(), set, size, sizeof size, (hostWidth + 7) / 8, (hostHeight + 7) / 8);
  // 5.
  copy.swizzle = front.swizzle;
  // Swizzle and swap are remembered with the image because the stored pixels are still in the
  // copies' own order; PfmBytes applies both when it writes the check picture.
  copy.swap = resolved->swap;
  copy.view = GetFloatCopyView(copy.image, copy.views, copy.swap, copy.swizzle);
  return copy.view;
}

// Assigning a fresh record also resets the size, so the next MakeFrontFloatCopy sees a mismatch
// and creates the image again.
void DestroyFrontFloatCopy() {
  FrontFloatCopy& copy = TheFrontFloatCopy();
  if (copy.image.image != VK_NULL_HANDLE) {
    Video().forgetImage(copy.image.image);
    Video().waitQueueIdle();
  }
  copy.views.DestroyViews();
  copy.image.Destroy();
  copy = FrontFloatCopy{};
}

// Parsing stops at the first piece that isn't a number or isn't followed by a comma, keeping what
// came before: "1.5,3,x" gives 1.5 and 3.
std::vector<double> ParseFloatCheckSeconds(const char* text) {
  std::vector<double> out;
  if (text == nullptr) return out;
  while (*text != '\0') {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text) break;
    out.push_back(value);
    text = end;
    if (*text != ',') break;
    ++text;
  }
  return out;
}

// Just the next time in the list is looked at, so times out of order wait for those before them:
// with "10,5", check 0 falls due at 10 seconds and check 1 at the following call.
int32_t FloatCheckDue(FloatCheckState& state, double seconds) {
  if (state.next >= state.seconds.size() || seconds < state.seconds[state.next]) return -1;
  return static_cast<int32_t>(state.next++);
}

// The exponent is rebiased by 127 - 15 = 112: 0x3C00 has exponent 15, which becomes 127, so the
// result is 1.0. Infinities and NaNs keep their mantissa bits, and zero keeps its sign.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t{half & 0x8000u} << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
  if (exponent != 0) return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // A subnormal half is a normal single: shift its mantissa up to the hidden bit.
  uint32_t e = 113;
  // Each shift lowers the exponent by one. The smallest half, 0x0001, needs ten shifts, leaving e
  // at 103 and the value 2^-24. The loop ends because a zero mantissa has already returned.
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    --e;
  }
  return std::bit_cast<float>(sign | e << 23 | (mantissa & 0x3FFu) << 13);
}

std::string PfmBytes(const uint16_t* rgba, uint32_t width, uint32_t height, uint32_t swizzle, bool swap) {
  char header[64];
  const int length = std::snprintf(header, sizeof header, "PF\n%u %u\n-1.0\n", width, height);
  std::string out(header, static_cast<size_t>(length));
  out.reserve(out.size() + size_t{width} * height * 12);
  // Three bits a selector, lowest first: a swizzle of 0x88 gives 0, 1, 2, which is plain red,
  // green, blue. The fourth selector is left out since PFM has no alpha.
  const uint32_t selectors[3] = {swizzle & 7, (swizzle >> 3) & 7, (swizzle >> 6) & 7};
  for (uint32_t row = height; row-- > 0;)
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t* pixel = rgba + (size_t{row} * width + x) * 4;
      for (const uint32_t selector : selectors) {
        const uint32_t bits = std::bit_cast<uint32_t>(Channel(pixel, selector, swap));
        // The bytes are split off by shifting, so the file is little-endian on a host of either
        // order, as the -1.0 in the header declares.
        const char bytes[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                               static_cast<char>(bits >> 24)};
        out.append(bytes, 4);
      }
    }
  return out;
}

void WriteFloatChecks(VkImage frontImage, uint32_t frontWidth, uint32_t frontHeight) {
  FloatCheckState& state = FloatChecks();
  if (!state.started) {
    state.started = true;
    state.startNs = NowNs();
    state.seconds = ParseFloatCheckSeconds(std::getenv("DFMNW_CHECK_FLOAT_SEC"));
  }
  // Asking consumes the check number, so a check that fails further down is not tried again at the
  // next capture.
  const int32_t n = FloatCheckDue(state, static_cast<double>(NowNs() - state.startNs) / 1e9);
  if (n < 0) return;
  const FrontFloatCopy& copy = TheFrontFloatCopy();
  const uint64_t floatBytes = uint64_t{copy.width} * copy.height * 8;
  const uint64_t frontBytes = uint64_t{frontWidth} * frontHeight * 4;
  BeginCommandBuffer();
  // One request for both pictures: a second could submit and start the ring over.
  const uint64_t frontAt = (floatBytes + kRingAlignment - 1) & ~(kRingAlignment - 1);
  // The float picture comes first, at eight bytes a pixel; frontAt is that size rounded up, so the
  // second picture starts aligned as well. A negative offset means the request was refused.
  const int64_t floats = AllocateRing(frontAt + frontBytes);
  const int64_t front = floats < 0 ? -1 : floats + static_cast<int64_t>(frontAt);
  if (floats < 0) {
    std::fprintf(stderr, "[renderer] DFMNW_CHECK_FLOAT_SEC: %ux%u floats and %ux%u don't fit a staging slot\n",
                 copy.width, copy.height, frontWidth, frontHeight);
    return;
  }
  BeginCommandBuffer();
  FullBarrier();
  // Taken after the ring request, which may have submitted the command buffer that was open before
  // it.
  const VkCommandBuffer commands = Slots().open;
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.bufferOffset = static_cast<VkDeviceSize>(floats);
  region.imageExtent = {copy.width, copy.height, 1};
  Vk().cmdCopyImageToBuffer(commands, copy.image.image, VK_IMAGE_LAYOUT_GENERAL, TheUploadRing().buffer, 1, &region);
  region.bufferOffset = static_cast<VkDeviceSize>(front);
  region.imageExtent = {frontWidth, frontHeight, 1};
  Vk().cmdCopyImageToBuffer(commands, frontImage, VK_IMAGE_LAYOUT_GENERAL, TheUploadRing().buffer, 1, &region);
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_HOST_READ_BIT);
  SubmitAndWaitIdle();
  std::error_code ignored;
  std::filesystem::create_directories("build", ignored);
  const std::string name = "build/float_check_" + std::to_string(n);
  std::vector<uint16_t> halfs(size_t{copy.width} * copy.height * 4);
  std::memcpy(halfs.data(), RingBytes(static_cast<uint64_t>(floats)), floatBytes);
  const std::string pfm = PfmBytes(halfs.data(), copy.width, copy.height, copy.swizzle, copy.swap);
  const std::string ppm = PpmBytes(RingBytes(static_cast<uint64_t>(front)), frontWidth, frontHeight);
  // The first failure ends the check, so a PFM can be left without its PPM.
  for (const auto& [path, bytes] : {std::pair{name + ".pfm", &pfm}, std::pair{name + "_front.ppm", &ppm}}) {
    if (const int error = platform::WriteFileWhole(path, *bytes)) {
      std::fprintf(stderr, "[renderer] float front check %d not written: %s: %s\n", n, path.c_str(),
                   std::strerror(error));
      return;
    }
  }
  std::fprintf(stderr, "[renderer] float front check %d written (%ux%u)\n", n, copy.width, copy.height);
}

}  // namespace gpu::renderer
