// The command processor's CPU time a frame of scene gpu_draw_stress (its packets, built by the
// scene's own function, run through the packet reader into the renderer on the harness's
// lavapipe device, each frame submitted), against a plain Vulkan loop that records a frame's
// worth of vkCmdPushConstants + vkCmdDraw with one pipeline into one pass on the same device.
// Each figure is the difference between runs of N and 2N frames, so start-up cancels out; CPU
// time is the recording thread's own (waits for the GPU don't count). Goal: at most 3x the
// plain loop. The frame rate is printed too: lavapipe's own drawing bounds it.

#include <byteswap.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/pipeline_layouts.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "platform/crash_handlers.h"
#include "runtime/cpu/ppc_context.h"
#include "sample/title/gpu_draws_stream.h"
#include "tests/gpu/harness_video_context.h"
#include "tools/shader_asm/shader_asm.h"
#include "video/testing.h"

namespace {

namespace draws = sample::gpu_draws;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kData = 0x16000000;  // physical
constexpr int kFrames = 15;             // N; the second run has 2N

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<uint32_t> Assembled(const char* text) {
  shader_asm::AssembleResult result = shader_asm::Assemble(text);
  return result.ok ? result.words : std::vector<uint32_t>{};
}

struct Run {
  double cpuMs = 0;
  double wallMs = 0;
};

template <typename Frame>
Run Frames(int frames, Frame frame) {
  gpu::renderer::SubmitAndWaitIdle();
  const double cpu = ThreadCpuMs();
  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    frame(f);
    gpu::renderer::SubmitNow();
  }
  gpu::renderer::SubmitAndWaitIdle();
  return {ThreadCpuMs() - cpu, std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

}  // namespace

int main() {
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  setenv("DFMNW_PIPELINE_THREADS", "0", 0);
  setenv("DFMNW_RENDER_SCALE", "1", 0);
  gpu::guard::Init();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, nullptr);
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  gpu::MarkCommandProcessorThread();
  gpu::guard::MarkThreadGpuSide();
  if (!gpu::renderer::Initialize(gpu::Registers())) {
    std::fprintf(stderr, "the renderer didn't come up\n");
    return 1;
  }
  const std::vector<uint32_t> vs = Assembled(
      "exec_end a\nclause a\nvfetch r1, r0.x, vf0 fmt=38 stride=4\nmov o62, r1\nmov o0, r1\n");
  const std::vector<uint32_t> ps = Assembled("exec_end a\nclause a\nmov o0, c0\n");
  if (vs.empty() || ps.empty()) return 1;
  const std::vector<uint8_t> block = draws::StressDataBlock();
  std::memcpy(gpu::PhysicalHost(kData), block.data(), block.size());
  // Every frame's packets in guest order, built before anything is timed; frame 0 loads the
  // shaders and is run once first, so that the pipelines exist.
  std::vector<std::vector<uint32_t>> frames;
  for (int f = 0; f <= 2 * kFrames; ++f) {
    std::vector<uint32_t> words = draws::StressFrame(0xA0000000u | kData, {vs, ps, {}}, static_cast<uint32_t>(f));
    for (uint32_t& w : words) w = bswap_32(w);
    frames.push_back(std::move(words));
  }
  PPCContext context{};
  auto execute = [&](int f) {
    gpu::Reader reader = gpu::Reader::ForIndirectBuffer(reinterpret_cast<const uint8_t*>(frames[f].data()),
                                                        static_cast<uint32_t>(frames[f].size()));
    reader.ExecutePackets(context);
  };
  execute(0);
  auto stress = [&](int f) { execute(1 + f % (2 * kFrames)); };
  const Run once = Frames(kFrames, stress);
  const Run twice = Frames(2 * kFrames, stress);

  // The plain loop in the renderer's own pass with the pipeline the frames bound last.
  const gpu::renderer::ShaderLayouts* layouts =
      gpu::renderer::GetPipelineLayout(gpu::renderer::Shaders().currentVertex, gpu::renderer::Shaders().currentPixel);
  const VkPipeline pipeline = gpu::renderer::Pipelines().memo;
  uint8_t push[gpu::renderer::kDrawConstantsBytes] = {};
  auto plain = [&](int) {
    gpu::renderer::Draw(4 | 2u << 6 | 6u << 16, 0, 0);  // the pass and the buffer
    const VkCommandBuffer c = gpu::renderer::Slots().open;
    vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    for (uint32_t q = 0; q < draws::kStressQuads; ++q) {
      push[16] = static_cast<uint8_t>(q);
      vkCmdPushConstants(c, layouts->pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof push, push);
      vkCmdDraw(c, 6, 1, 0, 0);
    }
  };
  const Run plainOnce = Frames(kFrames, plain);
  const Run plainTwice = Frames(2 * kFrames, plain);

  const double cp = (twice.cpuMs - once.cpuMs) / kFrames;
  const double reference = (plainTwice.cpuMs - plainOnce.cpuMs) / kFrames;
  const double frameMs = (twice.wallMs - once.wallMs) / kFrames;
  const double plainFrameMs = (plainTwice.wallMs - plainOnce.wallMs) / kFrames;
  std::printf("gpu_draw_stress, %u draws a frame at 1280x720 on lavapipe:\n", draws::kStressQuads);
  std::printf("  command processor CPU %.2f ms a frame, plain loop %.2f ms (%.2fx; goal at most 3x)\n", cp, reference,
              cp / reference);
  std::printf("  frame rate %.1f fps (plain loop %.1f fps; lavapipe's drawing bounds both)\n", 1000.0 / frameMs,
              1000.0 / plainFrameMs);
  std::fflush(stdout);
  _exit(0);
}
