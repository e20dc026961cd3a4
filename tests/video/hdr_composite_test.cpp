// The HDR composite and the frame-average limiter on the device, offscreen, against the same
// steps on the CPU: PQ codes into A2B10G10R10, standard codes into B8G8R8A8, the limiter's cell
// means and neighbourhoods, and the smoothed average over a run of frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu/harness_video_context.h"
#include "tests/video/hdr_offscreen.h"
#include "tests/video/hdr_reference.h"
#include "video/hdr_output.h"
#include "video/testing.h"

namespace {

using hdr_reference::Picture;
using hdr_reference::Rgb;

// The limiter divides the picture into 32x18 cells, so at 64x36 each cell covers exactly 2x2
// texels. Its 16x16 samples then fall 64 to a texel, and no cell reads a neighbour's texels.
constexpr VkExtent2D kExtent{64, 36};
// Whole codes of the UI target, so the clear needs no rounding.
constexpr float kUi[4] = {26 / 255.0f, 13 / 255.0f, 0.0f, 8 / 255.0f};

using hdr_offscreen::Barrier;

// A test calls PrepareHdrObjects, then MakeOutput or UsePq, then Frame, and reads the limiter's
// state with GpuState after that. The HDR objects belong to the program and not to the fixture, so
// settings made through video::Hdr() aren't undone by the fixture's own members going away.
class HdrComposite : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A skip or a fatal failure inside RequireDevice ends only that function, so SetUp has to look
    // for it. Returning here leaves device_ null, which TearDown and the tests check.
    if (IsSkipped() || HasFatalFailure()) return;
    video::UseVulkanContextForTesting(vk_harness::VideoContext());
    device_ = vk_harness::SharedContext().device;
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early, when there is no device to wait for.
    if (device_ == VK_NULL_HANDLE) return;
    // The device must be idle before its objects are destroyed, as Vulkan forbids destroying what
    // a pending submission still uses.
    vkDeviceWaitIdle(device_);
    DestroyOutput();
    video::DestroyHdrObjects();
    // The errors are collected last, so a mistake made while destroying the objects also fails the
    // test that caused it.
    for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
  }

  void MakeOutput(VkFormat format) {
    // A test may ask for an output more than once, so the earlier one goes first. This also runs
    // before any output exists, as does TearDown in tests that never make one, so Destroy must
    // cope with an empty out_.
    DestroyOutput();
    // The composite draws into the image as a colour attachment, and Frame then copies it out,
    // which needs the transfer-source usage.
    ASSERT_TRUE(hdr_offscreen::Make(device_, out_, format, kExtent,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
  }

  void DestroyOutput() { hdr_offscreen::Destroy(device_, out_); }

  // HDR10 into A2B10G10R10 at strength 3 and paper white 200, after PrepareHdrObjects.
  void UsePq() {
    MakeOutput(VK_FORMAT_A2B10G10R10_UNORM_PACK32);
    video::Hdr().peak = 3;
    video::Hdr().paperWhite = 200;
    video::Hdr().pq = true;
  }

  // One frame: the scene uploaded, the UI cleared to one premultiplied colour, the composite
  // (with the limiter first) into the output, read back as 32-bit texels. `stale` first fills
  // the output with a colour the composite never writes, as a swapchain image's last frame.
  std::vector<uint32_t> Frame(const Picture& scene, const float ui[4], bool stale = false) {
    // Needs the scene and UI targets from PrepareHdrObjects and an output whose format is the one
    // the composite pipeline was made for. The limiter runs in every call, so each call also moves
    // the smoothed average on by one frame.
    video::HdrObjects& hdr = video::Hdr();
    // One buffer of 64 * 36 * 4 = 9216 bytes serves both ways: it carries the scene up and, once
    // that copy is done, receives the finished picture. Hence both transfer usages.
    vk_harness::Buffer staging = vk_harness::CreateBuffer(kExtent.width * kExtent.height * 4,
                                                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    auto* bytes = static_cast<uint8_t*>(staging.mapped);
    for (size_t i = 0; i < scene.texels.size(); ++i) {
      const Rgb& t = scene.texels[i];
      // The bytes go in as blue, green, red, alpha. Scene and Flat give whole codes, so lround
      // only removes the floating-point error of the division by 255 and the target holds exactly
      // the values the CPU reference reads.
      bytes[i * 4 + 0] = static_cast<uint8_t>(std::lround(t.b * 255));
      bytes[i * 4 + 1] = static_cast<uint8_t>(std::lround(t.g * 255));
      bytes[i * 4 + 2] = static_cast<uint8_t>(std::lround(t.r * 255));
      bytes[i * 4 + 3] = 255;
    }
    // The row length and image height of 0 mean that rows are packed without gaps. The same region
    // describes the upload and the readback.
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kExtent.width, kExtent.height, 1}};
    // The rendering commands come from an extension, so they are called through the pointers the
    // context has loaded.
    const PFN_vkCmdBeginRenderingKHR begin = video::GetVulkanContext()->cmdBeginRendering;
    const PFN_vkCmdEndRenderingKHR end = video::GetVulkanContext()->cmdEndRendering;
    EXPECT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      // Starting from UNDEFINED drops the old contents, which is fine because the copy rewrites
      // the whole image. It also makes the call independent of the layout the last frame left
      // behind.
      Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      vkCmdCopyBufferToImage(c, staging.buffer, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // The scene is left as a colour attachment, as if it had just been drawn, which is the state
      // RecordHdrComposite takes it over in. The composite itself moves it on to shader-read.
      Barrier(c, hdr.scene.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
      Barrier(c, hdr.ui.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
      VkRenderingAttachmentInfoKHR attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
      attachment.imageView = hdr.ui.view;
      attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      // The UI target is B8G8R8A8_UNORM: the clear is the stored value.
      attachment.clearValue.color = {{ui[0], ui[1], ui[2], ui[3]}};
      VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
      rendering.renderArea = {{0, 0}, kExtent};
      rendering.layerCount = 1;
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachments = &attachment;
      // Nothing is drawn between begin and end: the clear is the attachment's load operation, and
      // the store operation keeps it.
      begin(c, &rendering);
      end(c);
      if (stale) {
        Barrier(c, out_.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        // The rendering structure points at this attachment and is read only when begin is called,
        // so changing the view and the colour is enough to clear the output with it.
        attachment.imageView = out_.view;
        attachment.clearValue.color = {{1, 0, 1, 0}};
        begin(c, &rendering);
        end(c);
      }

      // The output may arrive here undefined, in the transfer layout of an earlier Frame, or as a
      // colour attachment when stale is set, so the composite can't count on one old layout. It
      // must leave the image as a colour attachment, because the next barrier starts from there.
      video::RecordHdrComposite(c, out_.image, out_.view);

      Barrier(c, out_.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      vkCmdCopyImageToBuffer(c, out_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
    }));
    std::vector<uint32_t> texels(kExtent.width * kExtent.height);
    // The texels are copied out before the buffer is destroyed, as the mapping goes with it. Each
    // texel is kept as one 32-bit word, and the tests split it by the output's format.
    std::memcpy(texels.data(), staging.mapped, texels.size() * 4);
    vk_harness::DestroyBuffer(staging);
    return texels;
  }

  // Valid only after a Frame, which has the GPU write the state. The copy is taken by value, so
  // later frames don't change it.
  hdr_reference::State GpuState() const {
    // The buffer is the shader's std430 block, in which floats lie without gaps: word 0 is the
    // smoothed average, word 1 this frame's average, and words 2 to 577 are the 32 * 18 = 576
    // cells, row by row. A change to the block must be followed here and in the reference shader
    // below.
    const auto* words = static_cast<const float*>(video::Hdr().composite.stateMapped);
    hdr_reference::State state;
    state.smoothed = words[0];
    state.average = words[1];
    for (int i = 0; i < 576; ++i) state.localV8[i] = words[2 + i];
    return state;
  }

  VkDevice device_ = VK_NULL_HANDLE;
  hdr_offscreen::Image out_;
};

// A gradient with a bright patch, so the highlights expand and the neighbourhoods differ.
Picture Scene(double brightness = 1) {
  Picture p;
  p.width = static_cast<int>(kExtent.width);
  p.height = static_cast<int>(kExtent.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Red reaches 63 * 4 = 252 and green 35 * 7 = 245, so both stay below 256. Blue would reach
      // 98 * 3 = 294 and wraps instead, which puts a sharp edge into the gradient.
      Rgb t{(x * 4) / 255.0, (y * 7) / 255.0, ((x + y) * 3 % 256) / 255.0};
      if (x >= 40 && x < 56 && y >= 8 && y < 20) t = {250 / 255.0, 250 / 255.0, 245 / 255.0};
      // The product is rounded back to a whole code of 255 after the brightness is applied.
      // Otherwise the CPU would work on values that the 8-bit scene target can't hold.
      p.texels.push_back({std::round(t.r * brightness * 255) / 255, std::round(t.g * brightness * 255) / 255,
                          std::round(t.b * brightness * 255) / 255});
    }
  }
  return p;
}

// Every pixel is the same grey, so each cell mean and the frame's average equal the linear value
// of the level. The level has to be a whole code over 255, such as 64 / 255.0.
Picture Flat(double level) {
  Picture p = Scene();
  for (Rgb& t : p.texels) t = {level, level, level};
  return p;
}

TEST_F(HdrComposite, PqIntoA2B10G10R10MatchesTheCpuWithinOneCode) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  const std::string log = testing::internal::GetCapturedStderr();
  // The limiter's message is checked because the composite also works without it, and then the
  // comparison below would cover less than it seems to.
  EXPECT_NE(log.find("[video] HDR: frame-average limiter ready\n"), std::string::npos) << log;
  UsePq();
  const float* ui = kUi;
  const Picture scene = Scene();
  const std::vector<uint32_t> texels = Frame(scene, ui);
  // The CPU composite is given the state the GPU's limiter wrote for this same frame. An error in
  // the limiter therefore doesn't show up as one in the composite; the limiter has its own tests.
  const hdr_reference::State state = GpuState();

  hdr_reference::Inputs in;
  in.peak = 3;
  in.sdrWhiteNits = 200;
  in.pq = true;
  // The UI target stores 8-bit codes, so the reference gets the rounded values and not the floats
  // handed to the clear.
  in.ui = {std::round(ui[0] * 255) / 255, std::round(ui[1] * 255) / 255, 0};
  in.uiAlpha = std::round(ui[3] * 255) / 255;
  int worst = 0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      // Positions are taken at pixel centres, where the fragment shader runs: column 0 of 64 is at
      // 0.5 / 64.
      const Rgb want = hdr_reference::Composite(scene.At(x, y), (x + 0.5) / scene.width, (y + 0.5) / scene.height,
                                                state, in);
      const uint32_t got = texels[y * scene.width + x];
      // In A2B10G10R10 red is the lowest ten bits, green the next ten and blue the ten above, with
      // the two alpha bits on top.
      const int codes[3] = {static_cast<int>(got & 1023), static_cast<int>((got >> 10) & 1023),
                            static_cast<int>((got >> 20) & 1023)};
      const double wanted[3] = {want.r, want.g, want.b};
      for (int ch = 0; ch < 3; ++ch) {
        // The wanted value is rounded to a code first, so the tolerance is one whole step of 1023.
        const int diff = std::abs(codes[ch] - static_cast<int>(std::lround(wanted[ch] * 1023)));
        worst = std::max(worst, diff);
        ASSERT_LE(diff, 1) << "pixel " << x << "," << y << " channel " << ch << ": " << codes[ch] << " vs "
                           << wanted[ch] * 1023;
      }
      // Two alpha bits hold 0 to 3, so 3 is fully opaque. The UI's own alpha must not end up in
      // the output.
      EXPECT_EQ(got >> 30, 3u);
    }
  }
  EXPECT_LE(worst, 1);
}

// The composite draws every pixel of the output: nothing of what the image held before shows,
// so it needs no clear first.
TEST_F(HdrComposite, TheOutputIsWholeWhateverTheImageHeldBefore) {
  if (device_ == VK_NULL_HANDLE) return;
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  UsePq();
  const Picture scene = Scene();
  // The same scene every frame, so the limiter's state settles after the first.
  const std::vector<uint32_t> first = Frame(scene, kUi);
  // The stale fill has full red and blue and an alpha of 0, while a composited pixel has full
  // alpha, so a pixel that was missed or blended would differ from the same one in the next frame.
  const std::vector<uint32_t> overStale = Frame(scene, kUi, true);
  const std::vector<uint32_t> again = Frame(scene, kUi);
  // With the same scene the average doesn't change, so once the smoothed value has reached it the
  // step (average - smoothed) * 0.15 is 0. This check has to hold first, or a difference below
  // could come from the limiter and not from the stale image.
  EXPECT_EQ(first, again);
  ASSERT_EQ(overStale.size(), again.size());
  for (size_t i = 0; i < again.size(); ++i)
    ASSERT_EQ(overStale[i], again[i]) << "pixel " << i % kExtent.width << "," << i / kExtent.width;
}

TEST_F(HdrComposite, StandardIntoB8G8R8A8MatchesWithin1Of255) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  // The extent is the same and only the format differs. A graphics pipeline is made for one
  // attachment format, so the call has to notice this and build a new pipeline.
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_B8G8R8A8_UNORM)) << "the pipeline is made again";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(video::Hdr().composite.pipelineFormat, VK_FORMAT_B8G8R8A8_UNORM);
  MakeOutput(VK_FORMAT_B8G8R8A8_UNORM);
  video::Hdr().peak = 2;
  video::Hdr().pq = false;
  // The colours are premultiplied, so none is above the alpha: 51, 26 and 77 against 128. With an
  // alpha of about one half, the scene has to show through the UI, which the nearly clear UI of
  // the PQ test hardly tests.
  const float ui[4] = {51 / 255.0f, 26 / 255.0f, 77 / 255.0f, 128 / 255.0f};
  const Picture scene = Scene();
  const std::vector<uint32_t> texels = Frame(scene, ui);
  const hdr_reference::State state = GpuState();
  hdr_reference::Inputs in;
  in.peak = 2;
  in.ui = {std::round(ui[0] * 255) / 255, std::round(ui[1] * 255) / 255, std::round(ui[2] * 255) / 255};
  in.uiAlpha = std::round(ui[3] * 255) / 255;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const Rgb want = hdr_reference::Composite(scene.At(x, y), (x + 0.5) / scene.width, (y + 0.5) / scene.height,
                                                state, in);
      const uint32_t got = texels[y * scene.width + x];
      // The bytes are blue, green, red, alpha in memory, so in a little-endian word red is bits 16
      // to 23 and blue is the lowest byte.
      const int codes[3] = {static_cast<int>((got >> 16) & 255), static_cast<int>((got >> 8) & 255),
                            static_cast<int>(got & 255)};
      const double wanted[3] = {want.r, want.g, want.b};
      for (int ch = 0; ch < 3; ++ch) {
        // At a peak of 2 the reference can go above 1, and a UNORM target clamps what is written
        // to it, so the wanted value is clamped before it is rounded.
        ASSERT_LE(std::abs(codes[ch] - static_cast<int>(std::lround(std::clamp(wanted[ch], 0.0, 1.0) * 255))), 1)
            << "pixel " << x << "," << y << " channel " << ch;
      }
    }
  }
}

TEST_F(HdrComposite, TheLimiterMatchesTheCpuAndSmoothsDownSlowly) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  testing::internal::GetCapturedStderr();
  MakeOutput(VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  const float ui[4] = {0, 0, 0, 0};

  // The CPU copy starts from the GPU's state, so both sides go into this frame with the same
  // earlier average.
  hdr_reference::State cpu = GpuState();  // the smoothed average carries over from earlier frames
  const Picture scene = Scene();
  Frame(scene, ui);
  // The CPU limiter takes the same scene that Frame has just given to the GPU, one step for one
  // step. A second Frame in between would put the two out of step.
  hdr_reference::Limit(scene, cpu);
  hdr_reference::State gpu = GpuState();
  EXPECT_NEAR(gpu.average, cpu.average, 1e-5);
  for (int i = 0; i < 576; ++i) ASSERT_NEAR(gpu.localV8[i], cpu.localV8[i], 1e-5) << "cell " << i;

  // Bright at once, then down by 0.15 of the gap a frame.
  Frame(Flat(1.0), ui);
  // A brighter frame is taken over whole, without smoothing, so one white frame brings the value
  // to 1 from any earlier state and the fall below starts from a known point.
  EXPECT_NEAR(GpuState().smoothed, 1.0, 1e-5) << "up at once";
  double expected = 1.0;
  // The grey of 64 / 255 is about 0.0513 in linear light. From 1.0 the first step gives 1 - 0.9487
  // * 0.15, about 0.858, the second about 0.737, and after five frames it is still near 0.47.
  const double dark = hdr_reference::Linear(64 / 255.0);
  for (int frame = 0; frame < 5; ++frame) {
    Frame(Flat(64 / 255.0), ui);
    expected += (dark - expected) * 0.15;
    gpu = GpuState();
    // Only the smoothed value lags. The frame's own average is at the dark level from the first
    // dark frame on.
    EXPECT_NEAR(gpu.average, dark, 1e-5);
    EXPECT_NEAR(gpu.smoothed, expected, 1e-5) << "frame " << frame;
  }
}

// The limiter's measure as one work group of 32x18 invocations takes it: each cell's samples
// summed in order, then the neighbourhoods and the frame's total. The limiter spreads the work
// over many work groups; its state must stay the same to the bit.
const char* const kOneGroupLimiterCs = R"(#version 460
layout(local_size_x = 32, local_size_y = 18) in;
layout(set = 0, binding = 0) uniform sampler2D sceneTex;
layout(set = 0, binding = 1, std430) buffer State { float smoothed; float average; float localV8[576]; } state;
shared float cellMean[576];
shared float cellV8[576];
float Linear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
void main() {
  ivec2 cell = ivec2(gl_LocalInvocationID.xy);
  int i = cell.y * 32 + cell.x;
  ivec2 size = textureSize(sceneTex, 0);
  float sum = 0.0, sum8 = 0.0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      vec2 at = (vec2(cell) + (vec2(x, y) + 0.5) / 16.0) / vec2(32.0, 18.0);
      ivec2 texel = clamp(ivec2(floor(at * vec2(size))), ivec2(0), size - 1);
      vec3 c = texelFetch(sceneTex, texel, 0).rgb;
      float l = clamp(dot(vec3(Linear(c.r), Linear(c.g), Linear(c.b)), vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
      sum += l;
      float l2 = l * l, l4 = l2 * l2;
      sum8 += l4 * l4;
    }
  }
  cellMean[i] = sum / 256.0;
  cellV8[i] = sum8 / 256.0;
  barrier();
  float near = 0.0;
  int count = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 n = cell + ivec2(dx, dy);
      if (n.x < 0 || n.y < 0 || n.x >= 32 || n.y >= 18) continue;
      near += cellV8[n.y * 32 + n.x];
      ++count;
    }
  }
  state.localV8[i] = near / float(count);
  if (i == 0) {
    float total = 0.0;
    for (int k = 0; k < 576; ++k) total += cellMean[k];
    float a = clamp(total / 576.0, 0.0, 1.0);
    float old = state.smoothed;
    state.smoothed = a > old ? a : old + (a - old) * 0.15;
    state.average = a;
  }
}
)";

// The reference shader reads the same scene target and keeps its state in a buffer of its own.
// Equality to the bit also fixes the order of the sums, since adding floats in another order can
// change the last bits.
TEST_F(HdrComposite, TheLimiterKeepsTheOneWorkGroupStateToTheBit) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  testing::internal::GetCapturedStderr();
  MakeOutput(VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  video::HdrObjects& hdr = video::Hdr();
  // The order of the list gives the bindings: the scene's sampler is binding 0 and the state
  // buffer binding 1, as the shader declares them.
  const VkDescriptorSetLayout setLayout = video::MakePushSetLayout(
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, VK_SHADER_STAGE_COMPUTE_BIT,
      "reference set layout");
  // The reference shader has no push constants, hence the size of 0.
  const VkPipelineLayout layout =
      video::MakePushPipelineLayout(setLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, "reference pipeline layout");
  const VkShaderModule module = video::CompilePostShader(kOneGroupLimiterCs, 2);
  ASSERT_NE(module, VK_NULL_HANDLE);
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
                "main", nullptr};
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), VK_SUCCESS);
  // This state has to last through all three frames, because each dispatch reads the smoothed
  // value that the one before it wrote.
  vk_harness::Buffer reference = vk_harness::CreateBuffer(video::kHdrStateBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

  const float ui[4] = {0, 0, 0, 0};
  // Detail, a flat bright frame (the average rises at once) and a dark one (it falls slowly).
  const struct {
    const char* name;
    Picture scene;
  } frames[] = {{"a detailed scene", Scene()}, {"a flat bright scene", Flat(1.0)}, {"a darker scene", Scene(0.3)}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    // Frame moves the program's limiter on by one step, and the dispatch below does the same for
    // the reference. They must stay one to one, or the smoothed values part.
    Frame(frame.scene, ui);
    // The scene target is left shader-read by the composite.
    ASSERT_TRUE(vk_harness::SubmitOnce([&](VkCommandBuffer c) {
      // The shader uses texelFetch, which reads single texels without filtering. The sampler is
      // here because the descriptor type combines it with the image.
      const VkDescriptorImageInfo scene{hdr.composite.nearest, hdr.scene.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkDescriptorBufferInfo state{reference.buffer, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet writes[2]{{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      writes[0].dstBinding = 0;
      writes[0].descriptorCount = 1;
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[0].pImageInfo = &scene;
      writes[1].dstBinding = 1;
      writes[1].descriptorCount = 1;
      writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[1].pBufferInfo = &state;
      vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      // The descriptors are pushed into the command buffer, so no pool or set has to be made and
      // freed for each frame.
      hdr.composite.pushDescriptorSet(c, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 2, writes);
      // One group of 32 * 18 invocations is one invocation for each of the 576 cells. The shader
      // depends on this: its shared arrays and barrier() reach only within one group.
      vkCmdDispatch(c, 1, 1, 1);
      // Makes the shader's writes visible to the CPU, which compares the mapped memory directly
      // after the submission.
      const VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                   VK_ACCESS_HOST_READ_BIT};
      vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                           nullptr, 0, nullptr);
    }));
    // memcmp compares bytes and has no tolerance, so even 0.0 against -0.0 would count as a
    // difference.
    EXPECT_EQ(std::memcmp(reference.mapped, hdr.composite.stateMapped, video::kHdrStateBytes), 0);
  }
  vkDestroyPipeline(device_, pipeline, nullptr);
  vkDestroyShaderModule(device_, module, nullptr);
  vkDestroyPipelineLayout(device_, layout, nullptr);
  vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
  vk_harness::DestroyBuffer(reference);
}

// Without the limiter HDR stays on, at the first creation and at every rebuild alike.
TEST_F(HdrComposite, ALimiterThatCantBeMadeKeepsHdrOnAtEveryRebuild) {
  if (device_ == VK_NULL_HANDLE) return;
  const std::string line = "[video] HDR: the frame-average limiter couldn't be made; highlights stay at HDR Strength\n";
  struct Step {
    const char* name;
    VkExtent2D extent;
  } steps[] = {{"the first creation", kExtent}, {"a rebuild at a new size", {32, 18}}, {"a rebuild at the same size", {32, 18}}};
  // Drops whatever exists already, so that the first step really is a first creation.
  video::DestroyHdrObjects();
  // The switch holds for the whole program. It is turned off again after the loop, and the last
  // part of the test shows that the limiter then comes back.
  video::SetHdrAverageFailsForTesting(true);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    testing::internal::CaptureStderr();
    // The result is stored and checked only after the capture has ended, so the log is at hand for
    // the messages.
    const bool made = video::PrepareHdrObjects(step.extent, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(made);
    // The message is wanted in all three steps. At the unchanged size this shows that the call
    // tries the limiter again, and doesn't take the targets it already has as a sign that all is
    // ready.
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_FALSE(video::Hdr().limiter.ready);
  }
  video::SetHdrAverageFailsForTesting(false);
  testing::internal::CaptureStderr();
  // No DestroyHdrObjects comes before this call: the limiter has to be made on top of what the
  // failed steps left behind.
  EXPECT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(video::Hdr().limiter.ready) << "made once it can be";
}

TEST_F(HdrComposite, TheShadersCompileAndTheTargetsFollowTheExtent) {
  if (device_ == VK_NULL_HANDLE) return;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(video::PrepareHdrObjects(kExtent, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  const VkImage first = video::Hdr().scene.image;
  ASSERT_TRUE(video::PrepareHdrObjects({32, 18}, VK_FORMAT_A2B10G10R10_UNORM_PACK32));
  testing::internal::GetCapturedStderr();
  // The second call asked for 32x18 in place of 64x36, so the targets have to be made again at the
  // new size and can't be kept from the first.
  EXPECT_EQ(video::Hdr().targetExtent.width, 32u);
  EXPECT_NE(video::Hdr().scene.image, VK_NULL_HANDLE);
  EXPECT_TRUE(video::Hdr().limiter.ready) << "the limiter is made again with the targets";
  // Destroying the targets takes the limiter with it, while the state buffer stays. The smoothed
  // average can therefore carry on across a change of size and doesn't start anew.
  video::DestroyHdrTargets();
  EXPECT_EQ(video::Hdr().scene.image, VK_NULL_HANDLE);
  EXPECT_FALSE(video::Hdr().limiter.ready);
  EXPECT_NE(video::Hdr().composite.stateBuffer, VK_NULL_HANDLE) << "the state buffer outlives the targets";
  (void)first;
}

}  // namespace
